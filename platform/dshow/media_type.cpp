/*
 * Manages AM_MEDIA_TYPE records and their format blocks on the COM task allocator, and compares
 * them. CopyMediaType is the one deep-copy path: CreateMediaType wraps it in a new record, and
 * FreeMediaType and DeleteMediaType undo both. The dshow helpers compare types and give typed
 * access to a video-info block.
 */
#include "platform/dshow/media_type.h"

#include <cstring>

#include "platform/com/memory.h"
#include "platform/dshow/guids.h"

void FreeMediaType(AM_MEDIA_TYPE& type) {
    // Both fields are reset, so a second call frees nothing again.
    if (type.cbFormat != 0 || type.pbFormat != nullptr) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type != nullptr) {
        FreeMediaType(*type);
        CoTaskMemFree(type);
    }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (target == nullptr || source == nullptr) {
        return E_POINTER;
    }
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr) {
            *target = AM_MEDIA_TYPE{};
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        // A size without a block, or a block with a zero size, comes out as neither.
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk != nullptr) {
        // The target now holds its own reference, which FreeMediaType releases.
        target->pUnk->AddRef();
    }
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(type, source))) {
        // This also covers a null `source`, which CopyMediaType rejects.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

namespace dshow {

namespace {

bool Within(const GUID& value, const GUID& wanted) {
    return wanted == GUID_NULL || value == wanted;
}

}  // namespace

bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial) {
    if (!Within(type.majortype, partial.majortype) || !Within(type.subtype, partial.subtype) ||
        !Within(type.formattype, partial.formattype)) {
        return false;
    }
    // A partial type with a format block asks for that very format.
    if (partial.cbFormat != 0 && partial.pbFormat != nullptr) {
        // Bytes are compared only once the sizes agree, so memcmp never reads past either block.
        return type.cbFormat == partial.cbFormat &&
               std::memcmp(type.pbFormat, partial.pbFormat, partial.cbFormat) == 0;
    }
    return true;
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
           a.cbFormat == b.cbFormat &&
           (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type) {
    if (!(type.formattype == FORMAT_VideoInfo) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return nullptr;
    }
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

}  // namespace dshow

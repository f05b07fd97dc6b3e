/*
 * Keeps a pin's connection. peer_ and type_ change together, and only through SetConnection and
 * Disconnect. Connect, ReceiveConnection and Disconnect refuse unless the filter is stopped.
 * Derived pins hook in through CompleteConnect, which can veto a connection before anything is
 * recorded, and through BreakConnect. The pin has no count of its own: every AddRef and Release
 * goes to the filter that owns it. IKsPropertySet is offered only when a category was given, and
 * it answers only the pin category property.
 */
#include "platform/dshow/base/base_pin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/memory.h"
#include "platform/dshow/base/enumerators.h"

namespace dshow {

BasePin::BasePin(BaseFilter* filter, PIN_DIRECTION direction, std::u16string name,
                 const GUID* category)
    : filter_(filter), direction_(direction), name_(std::move(name)) {
    if (category != nullptr) {
        category_ = *category;
    }
}

// type_ owns its format block, which is freed together with the pin.
BasePin::~BasePin() {
    FreeMediaType(type_);
}

HRESULT BasePin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *object = static_cast<IPin*>(this);
    } else if (iid == IID_IKsPropertySet && category_) {
        *object = static_cast<IKsPropertySet*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG BasePin::AddRef() {
    return filter_->AddRef();
}

ULONG BasePin::Release() {
    return filter_->Release();
}

HRESULT BasePin::RequireStopped() const {
    return filter_->State() == State_Stopped ? S_OK : VFW_E_NOT_STOPPED;
}

HRESULT BasePin::CompleteConnect(IPin*, const AM_MEDIA_TYPE&) {
    return S_OK;
}

void BasePin::BreakConnect() {}

HRESULT BasePin::SetConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
    AM_MEDIA_TYPE copy;
    if (HRESULT result = CopyMediaType(&copy, &type); FAILED(result)) {
        return result;
    }
    // The type is copied before CompleteConnect runs, and the old connection is replaced only
    // after it succeeds. A refusal or a failed copy therefore leaves the pin as it was.
    if (HRESULT result = CompleteConnect(peer, type); FAILED(result)) {
        FreeMediaType(copy);
        return result;
    }
    FreeMediaType(type_);
    type_ = copy;
    peer_ = com::ComPtr<IPin>(peer);
    return S_OK;
}

HRESULT BasePin::Disconnect() {
    if (HRESULT result = RequireStopped(); FAILED(result)) {
        return result;
    }
    // Disconnecting a pin that is not connected gives S_FALSE.
    if (!peer_) {
        return S_FALSE;
    }
    // BreakConnect runs while peer_ is still set, so a derived pin can still reach its peer. The
    // type then returns to a value-initialized AM_MEDIA_TYPE.
    BreakConnect();
    peer_.Reset();
    FreeMediaType(type_);
    type_ = AM_MEDIA_TYPE{};
    return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) {
        return E_POINTER;
    }
    *pin = peer_.Get();
    if (*pin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    (*pin)->AddRef();
    return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    if (!peer_) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &type_);
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = direction_;
    // The name is cut to MAX_PIN_NAME - 1 characters so the terminator fits. The caller owns the
    // filter reference placed in pFilter.
    const std::size_t length = std::min<std::size_t>(name_.size(), MAX_PIN_NAME - 1);
    std::memcpy(info->achName, name_.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) {
        return E_POINTER;
    }
    *direction = direction_;
    return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = static_cast<WCHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    if (*id == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*id, name_.c_str(), (name_.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    // Any answer from CheckMediaType other than S_OK becomes S_FALSE, as IPin::QueryAccept
    // expects.
    return CheckMediaType(*type) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::GetMediaType(int, AM_MEDIA_TYPE*) {
    return S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) {
        return E_POINTER;
    }
    std::vector<AM_MEDIA_TYPE> list;
    // This takes a snapshot of GetMediaType at this moment, and the enumerator takes over the
    // format blocks of the listed types.
    for (int position = 0;; ++position) {
        AM_MEDIA_TYPE type{};
        const HRESULT result = GetMediaType(position, &type);
        if (result != S_OK) {
            break;
        }
        list.push_back(type);
    }
    return CreateMediaTypeEnumerator(std::move(list), types);
}

HRESULT BasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT BasePin::EndOfStream() {
    return S_OK;
}

HRESULT BasePin::BeginFlush() {
    return S_OK;
}

HRESULT BasePin::EndFlush() {
    return S_OK;
}

HRESULT BasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

HRESULT BasePin::Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) {
    return E_NOTIMPL;
}

HRESULT BasePin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataLength,
                     DWORD* bytesReturned) {
    if (!(set == AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) {
        return E_NOTIMPL;
    }
    if (data == nullptr || bytesReturned == nullptr) {
        return E_POINTER;
    }
    if (dataLength < sizeof(GUID)) {
        return E_INVALIDARG;
    }
    // dataLength was checked above, so the whole category GUID fits in the buffer.
    std::memcpy(data, &*category_, sizeof(GUID));
    *bytesReturned = sizeof(GUID);
    return S_OK;
}

HRESULT BasePin::QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) {
    if (!(set == AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) {
        return E_NOTIMPL;
    }
    if (typeSupport != nullptr) {
        *typeSupport = KSPROPERTY_SUPPORT_GET;
    }
    return S_OK;
}

}  // namespace dshow

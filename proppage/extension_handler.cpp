/*
 * Implements ICameraExtension by turning each call into a Get or Set of the camera-extension
 * property set on the outer filter's IKsPropertySet. CreateInstance requires an outer unknown and
 * keeps the outer's property-set pointer without a reference. The private Set and Get helpers fix
 * the set's GUID for every request. Item 0 carries 16-byte blocks, items 1 and 2 form a
 * select-then-access pair for 3-byte registers, and value reads pass their query flags in an
 * 8-byte instance.
 */
#include "proppage/extension_handler.h"

#include <cstring>
#include <new>

#include "proppage/templates.h"

namespace {

// The 8-byte instance of the items that read query flags: the flags word, then a word the
// driver does not read.
struct QueryInstance {
    DWORD flags;
    DWORD unused;
};
static_assert(sizeof(QueryInstance) == 8);

constexpr DWORD kItemBlock = 0;
constexpr DWORD kItemRegisterSelect = 1;
constexpr DWORD kItemRegisterData = 2;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kRegisterBlockSize = 3;
// The low 30 bits of an item word are the item id, and the top two are the query flags
// kCameraQueryDefault and kCameraQuerySupported.
constexpr DWORD kItemIdMask = 0x3FFFFFFF;
constexpr DWORD kQueryFlagsMask = 0xC0000000;

}  // namespace

CameraExtensionHandler::CameraExtensionHandler(IUnknown* outer, IKsPropertySet* propertySet)
    : CUnknown(kHandlerName, outer), propertySet_(propertySet) {}

CUnknown* CameraExtensionHandler::CreateInstance(IUnknown* outer, HRESULT* result) {
    if (outer == nullptr) {
        *result = VFW_E_NEED_OWNER;
        return nullptr;
    }
    IKsPropertySet* propertySet = nullptr;
    // The reference that QueryInterface adds is dropped right after construction, in keeping with
    // the rule on propertySet_.
    const HRESULT found = outer->QueryInterface(IID_IKsPropertySet,
                                                reinterpret_cast<void**>(&propertySet));
    if (FAILED(found)) {
        *result = found;
        return nullptr;
    }
    auto* handler = new (std::nothrow) CameraExtensionHandler(outer, propertySet);
    // The reference is released even when allocation failed, so the failure path holds no
    // reference; on success *result is left untouched.
    propertySet->Release();
    if (handler == nullptr) {
        *result = E_OUTOFMEMORY;
    }
    return handler;
}

HRESULT CameraExtensionHandler::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // Only ICameraExtension is answered here; IUnknown and all other interfaces go to the base.
    if (iid == IID_ICameraExtension) {
        return GetInterface(static_cast<ICameraExtension*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CameraExtensionHandler::Set(DWORD id, void* instance, DWORD instanceLength, void* data,
                                    DWORD dataLength) {
    return propertySet_->Set(PROPSETID_CameraExtension, id, instance, instanceLength, data,
                             dataLength);
}

HRESULT CameraExtensionHandler::Get(DWORD id, void* instance, DWORD instanceLength, void* data,
                                    DWORD dataLength) {
    DWORD returned = 0;  // the driver always fills the whole buffer or fails
    return propertySet_->Get(PROPSETID_CameraExtension, id, instance, instanceLength, data,
                             dataLength, &returned);
}

HRESULT CameraExtensionHandler::AccessBlock(BYTE* block) {
    if (block == nullptr) {
        return E_POINTER;
    }
    QueryInstance instance{0, 0};
    // The block's first four bytes are copied in as the instance flags, so the driver sees the
    // caller's leading word both in the instance and in the data.
    std::memcpy(&instance.flags, block, sizeof(instance.flags));
    // Bit 0 of byte 12 picks the direction: set reads item 0 into the same block, clear writes the
    // block to it.
    if ((block[12] & 1) != 0) {
        return Get(kItemBlock, &instance, sizeof(instance), block, kBlockSize);
    }
    return Set(kItemBlock, &instance, sizeof(instance), block, kBlockSize);
}

HRESULT CameraExtensionHandler::SetBlockValue(DWORD value) {
    // Unlike AccessBlock, this sends a bare 4-byte value to item 0 with no instance.
    return Set(kItemBlock, nullptr, 0, &value, sizeof(value));
}

HRESULT CameraExtensionHandler::WriteRegister(BYTE* block) {
    if (block == nullptr) {
        return E_POINTER;
    }
    // The select comes first because the data item acts on the register item 1 selected; a failed
    // select returns before item 2 is touched.
    const HRESULT selected = Set(kItemRegisterSelect, nullptr, 0, block, kRegisterBlockSize);
    if (FAILED(selected)) {
        return selected;
    }
    return Set(kItemRegisterData, nullptr, 0, block, kRegisterBlockSize);
}

HRESULT CameraExtensionHandler::ReadRegister(BYTE* block) {
    if (block == nullptr) {
        return E_POINTER;
    }
    const HRESULT selected = Set(kItemRegisterSelect, nullptr, 0, block, kRegisterBlockSize);
    if (FAILED(selected)) {
        return selected;
    }
    // The block goes both as the instance and as the data buffer, so the driver reads the register
    // address from it and overwrites it with the result.
    return Get(kItemRegisterData, block, kRegisterBlockSize, block, kRegisterBlockSize);
}

HRESULT CameraExtensionHandler::GetExtensionInfo(BYTE* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    // This is answered locally with no driver request; the word is stored in host byte order, so a
    // little-endian host gets 0x18 and then 0x01.
    const WORD version = 0x0118;
    std::memcpy(info, &version, sizeof(version));
    info[2] = 0x00;
    info[3] = 0x80;
    return S_OK;
}

HRESULT CameraExtensionHandler::GetValue(DWORD itemWord, DWORD* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    // Example: the item word 0x80000005 asks for the default of item 5, with 0x80000000 going in
    // the instance and id 5 in the request.
    QueryInstance instance{itemWord & kQueryFlagsMask, 0};
    DWORD value = 0;
    const HRESULT status = Get(itemWord & kItemIdMask, &instance, sizeof(instance), &value,
                               sizeof(value));
    // Callers take a failed support query for "not supported" and a failed read for 0.
    *result = SUCCEEDED(status) ? value : 0;
    return status;
}

HRESULT CameraExtensionHandler::SetValue(DWORD id, DWORD value) {
    QueryInstance instance{0, 0};
    // A zero instance carries no query flags, so this is a plain write.
    return Set(id, &instance, sizeof(instance), &value, sizeof(value));
}

HRESULT CameraExtensionHandler::GetItem(CameraExtensionItem* item) {
    if (item == nullptr) {
        return E_POINTER;
    }
    // The value field serves as both the instance and the data, so the driver receives the
    // caller's value as input and overwrites it with the answer.
    return Get(item->id, &item->value, sizeof(item->value), &item->value, sizeof(item->value));
}

HRESULT CameraExtensionHandler::SetItem(CameraExtensionItem* item) {
    if (item == nullptr) {
        return E_POINTER;
    }
    // The value is written without an instance.
    return Set(item->id, nullptr, 0, &item->value, sizeof(item->value));
}

HRESULT CameraExtensionHandler::SetBlock(DWORD id, BYTE* block) {
    if (block == nullptr) {
        return E_POINTER;
    }
    // Any item id can be given here, and the block is always sent as 16 bytes.
    return Set(id, nullptr, 0, block, kBlockSize);
}

// The interface handler: the object the kernel-streaming proxy aggregates into the capture
// filter, offering ICameraExtension over the filter's IKsPropertySet.
#pragma once

#include "platform/com/server/unknown_base.h"
#include "platform/dshow/ks_property_set.h"
#include "proppage/camera_extension.h"

// What creation returns without an outer unknown: the handler lives only inside a filter.
constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202);

class CameraExtensionHandler final : public CUnknown, public ICameraExtension {
  public:
    DECLARE_IUNKNOWN

    // The template's creation function.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT AccessBlock(BYTE* block) override;
    HRESULT SetBlockValue(DWORD value) override;
    HRESULT WriteRegister(BYTE* block) override;
    HRESULT ReadRegister(BYTE* block) override;
    HRESULT GetExtensionInfo(BYTE* info) override;
    HRESULT GetValue(DWORD itemWord, DWORD* result) override;
    HRESULT SetValue(DWORD id, DWORD value) override;
    HRESULT GetItem(CameraExtensionItem* item) override;
    HRESULT SetItem(CameraExtensionItem* item) override;
    HRESULT SetBlock(DWORD id, BYTE* block) override;

  private:
    CameraExtensionHandler(IUnknown* outer, IKsPropertySet* propertySet);

    HRESULT Set(DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength);
    HRESULT Get(DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength);

    // The outer filter's interface, held without a reference: a reference of the inner object
    // on its outer would keep the filter alive for ever. The filter outlives its handler.
    IKsPropertySet* const propertySet_;
};

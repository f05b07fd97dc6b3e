// ICameraExtension: the camera's private interface on its capture filter. The proxy aggregates
// the interface handler of orca2270.ax into the filter, and every call becomes a request of the
// driver's private property set. Clients (the property page, the snapshot application) include
// this header and ask the filter for the interface.
#pragma once

#include "driver/sensor/camera_extension_set.h"
#include "platform/com/unknown.h"

// The interface, its handler class and the property set share one GUID: the proxy finds the
// handler of a property set the driver reports under the set's own GUID.
inline constexpr IID IID_ICameraExtension = PROPSETID_CameraExtension;

// Query flags in the item word of GetValue; they travel in the request's instance.
constexpr DWORD kCameraQueryDefault = 0x80000000;
constexpr DWORD kCameraQuerySupported = 0x40000000;

// An item and its value, as GetItem and SetItem take them.
struct CameraExtensionItem {
    BYTE id;
    DWORD value;
};
static_assert(sizeof(CameraExtensionItem) == 8);

struct ICameraExtension : IUnknown {
    // 16-byte block: bit 0 of byte 12 set reads it from item 0, clear writes it there.
    virtual HRESULT AccessBlock(BYTE* block) = 0;
    virtual HRESULT SetBlockValue(DWORD value) = 0;
    // 3-byte register block: item 1 selects, item 2 writes or reads.
    virtual HRESULT WriteRegister(BYTE* block) = 0;
    virtual HRESULT ReadRegister(BYTE* block) = 0;
    // 4 bytes: the extension's version word 0x0118, then 0x00 and 0x80.
    virtual HRESULT GetExtensionInfo(BYTE* info) = 0;
    // The item's current value, default value (kCameraQueryDefault) or whether it is supported
    // (kCameraQuerySupported); 0 when the request fails.
    virtual HRESULT GetValue(DWORD itemWord, DWORD* result) = 0;
    virtual HRESULT SetValue(DWORD id, DWORD value) = 0;
    virtual HRESULT GetItem(CameraExtensionItem* item) = 0;
    virtual HRESULT SetItem(CameraExtensionItem* item) = 0;
    virtual HRESULT SetBlock(DWORD id, BYTE* block) = 0;
};

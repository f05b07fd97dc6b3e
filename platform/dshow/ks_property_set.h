// IKsPropertySet: how user mode sends a kernel-streaming property request to a filter or a pin.
// The capture filter of the kernel-streaming proxy offers it; an interface handler the proxy
// aggregates (the camera's extension) reaches the driver through the outer filter's copy.
#pragma once

#include "platform/com/unknown.h"

// {31EFAC30-515C-11D0-A9AA-00AA0061BE93}
inline constexpr IID IID_IKsPropertySet{
    0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};

// What QuerySupported reports of an item.
constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

struct IKsPropertySet : IUnknown {
    // Sends item `id` of `set` with `instance` (instanceLength bytes after the property header)
    // and `data` (dataLength bytes) to be written; the driver's status comes back as an HRESULT.
    virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                        DWORD dataLength) = 0;
    // The same as a get: `data` receives the item, *bytesReturned how much of it was written.
    virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                        DWORD dataLength, DWORD* bytesReturned) = 0;
    virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) = 0;
};

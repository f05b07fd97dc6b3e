// IKsPropertySet's three calls as the proxy carries them to a filter or a pin of the driver: a
// property header of the set, the item and the kind of request, the caller's instance bytes
// behind it, the caller's data buffer; the driver's status back as an HRESULT.
#pragma once

#include <vector>

#include "platform/dshow/ks_property_set.h"
#include "platform/dshow/ksproxy/ks_status.h"
#include "platform/streamclass/ks.h"

namespace ksproxy {

// `target` is a streamclass::KsFilter or KsPin.
template <typename Target>
HRESULT SetProperty(Target& target, REFGUID set, DWORD id, const void* instance,
                    DWORD instanceLength, void* data, DWORD dataLength) {
    const KSPROPERTY property{set, id, KSPROPERTY_TYPE_SET};
    ULONG returned = 0;
    return HResultFromDeviceStatus(
        target.Property(property, instance, instanceLength, data, dataLength, &returned));
}

template <typename Target>
HRESULT GetProperty(Target& target, REFGUID set, DWORD id, const void* instance,
                    DWORD instanceLength, void* data, DWORD dataLength, DWORD* bytesReturned) {
    const KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    const HRESULT result = HResultFromDeviceStatus(
        target.Property(property, instance, instanceLength, data, dataLength, &returned));
    if (bytesReturned != nullptr) {
        *bytesReturned = SUCCEEDED(result) ? returned : 0;
    }
    return result;
}

// Which of get and set the item allows, from its basic-support answer (its access flags).
template <typename Target>
HRESULT QueryPropertySupport(Target& target, REFGUID set, DWORD id, DWORD* typeSupport) {
    if (typeSupport == nullptr) {
        return E_POINTER;
    }
    *typeSupport = 0;
    const KSPROPERTY property{set, id, KSPROPERTY_TYPE_BASICSUPPORT};
    ULONG access = 0;
    ULONG returned = 0;
    const HRESULT result = HResultFromDeviceStatus(
        target.Property(property, nullptr, 0, &access, sizeof(access), &returned));
    if (FAILED(result)) {
        return result;
    }
    *typeSupport = ((access & KSPROPERTY_TYPE_GET) != 0 ? KSPROPERTY_SUPPORT_GET : 0) |
                   ((access & KSPROPERTY_TYPE_SET) != 0 ? KSPROPERTY_SUPPORT_SET : 0);
    return S_OK;
}

}  // namespace ksproxy

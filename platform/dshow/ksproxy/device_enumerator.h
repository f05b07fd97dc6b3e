// The system device enumerator: the video input category as monikers, one per capture device
// interface, each with a property bag ("FriendlyName", "DevicePath") and binding to the device's
// capture filter.
#pragma once

#include "platform/com/unknown.h"

namespace ksproxy {

// The creation function of CLSID_SystemDeviceEnum (no aggregation).
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object);

}  // namespace ksproxy

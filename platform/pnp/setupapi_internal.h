// Device information sets made by the installer itself (the set a co-installer receives).
#pragma once

#include <vector>

#include "platform/pnp/setupapi.h"

namespace pnp::detail {

// A set of the given devices, freed by SetupDiDestroyDeviceInfoList.
HDEVINFO NewDeviceInfoSet(const std::vector<DWORD>& devInsts);
// The element of a set for one device.
SP_DEVINFO_DATA DeviceInfoData(DWORD devInst);

}  // namespace pnp::detail

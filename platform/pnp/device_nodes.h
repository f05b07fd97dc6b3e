// The devices this process knows: each instance ID gets a device instance number (DevInst) that
// stays the same while the process runs; a device is present while it is attached.
#pragma once

#include <string>
#include <vector>

#include "platform/common/win_types.h"

namespace pnp::detail {

struct KnownDevice {
    DWORD devInst;
    std::string instanceId;
};

// The device's number; makes one for an instance ID seen for the first time.
DWORD DevInstOf(const std::string& instanceId);
// False when no device has that number.
bool InstanceIdOf(DWORD devInst, std::string* instanceId);
void SetPresent(const std::string& instanceId, bool present);
std::vector<KnownDevice> PresentDevices();

}  // namespace pnp::detail

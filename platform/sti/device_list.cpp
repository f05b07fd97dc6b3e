/*
 * Lists still-image devices by walking the subkeys of the image class key below the class root and
 * reading each driver key's values. Only devices whose "CreateFileName" equals, in any case, one
 * of the interface paths the caller passes in are kept. The caller decides which interfaces are
 * enabled; this code only reads the registry. Each record keeps its default device type.
 */
#include "platform/sti/device_list.h"

#include <strings.h>

#include "platform/kernel/rtl.h"
#include "platform/pnp/pnp.h"
#include "platform/registry/win32_key.h"
#include "platform/sti/sti_class.h"

namespace sti {

namespace {

constexpr DWORD kMaxKeyName = 256;

bool Enabled(const std::string& path, const std::vector<std::string>& enabledInterfaces) {
    for (const std::string& enabled : enabledInterfaces) {
        if (::strcasecmp(enabled.c_str(), path.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<StiDeviceInformation> ListStillImageDevices(
    const std::vector<std::string>& enabledInterfaces) {
    std::vector<StiDeviceInformation> devices;
    const std::string className = kernel::GuidToString(GUID_DEVINTERFACE_IMAGE);
    const std::string classPath = std::string(pnp::kClassRoot) + "\\" + className;
    registry::Key classKey;
    // A missing class key gives an empty list instead of an error.
    if (classKey.Open(classPath) != ERROR_SUCCESS) {
        return devices;
    }
    char name[kMaxKeyName];
    // The loop stops at the first index for which RegEnumKeyEx does not answer ERROR_SUCCESS.
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxKeyName;
        if (RegEnumKeyEx(classKey.get(), index, name, &length, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
            break;
        }
        StiDeviceInformation device;
        // For subkey "0000", this gives the class GUID string followed by "\0000".
        device.internalName = className + "\\" + std::string(name, length);
        device.driverKeyPath = classPath + "\\" + std::string(name, length);
        registry::Key driverKey;
        // A driver key that cannot be opened, has no "CreateFileName", or names an interface that
        // is not enabled is skipped. Later keys are still listed.
        if (driverKey.Open(device.driverKeyPath) != ERROR_SUCCESS ||
            !registry::ReadString(driverKey.get(), "CreateFileName", &device.portName) ||
            !Enabled(device.portName, enabledInterfaces)) {
            continue;
        }
        // These two values are optional. When they are missing, their fields stay empty and the
        // device is still listed.
        registry::ReadString(driverKey.get(), "DriverDesc", &device.deviceDescription);
        registry::ReadString(driverKey.get(), "ProviderName", &device.vendorDescription);
        if (!registry::ReadString(driverKey.get(), "FriendlyName", &device.friendlyName)) {
            device.friendlyName = device.deviceDescription;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace sti

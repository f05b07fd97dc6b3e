// Plug and Play: what happens when a device appears. A device is known by its instance key
// ("SYSTEM\CurrentControlSet\Enum\<instance ID>"); installing it gives it a driver key under the
// class root ("SYSTEM\CurrentControlSet\Control\Class\{class GUID}\NNNN", named by the instance
// key's "Driver" value) and runs the co-installers the driver package names. Only an installed
// device has a driver key name in its device node, so IoOpenDeviceRegistryKey finds no driver key
// for a device that was never installed.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/registry/winerror.h"

namespace pnp {

// What a driver package says about installing its devices: the stand-in for its INF file.
struct PackageManifest {
    std::vector<std::string> hardwareIds;  // the IDs it installs (compared without regard to case)
    std::string classGuid;                 // "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
    std::string className;                 // "Image"
    std::string service;                   // the driver's service name
    std::string description;               // "DriverDesc" and "DeviceDesc"
    std::string provider;                  // "ProviderName"
    // The co-installers, each "module,entry" as an INF's CoInstallers32 value names them. Modules
    // named without a folder are found as win32::FindModule finds them.
    std::vector<std::string> coInstallers;
};

struct InstallResult {
    LONG error = ERROR_SUCCESS;  // the first failure (a co-installer's answer, or the registry's)
    std::string detail;          // what failed, for people; empty on success
    bool installed = false;      // true when an installation ran
    std::string driverKeyName;   // "{class GUID}\NNNN"
    std::string coInstallerOutput;  // what the co-installers sent to the debugger
};

// A device has appeared: records its instance key (hardware IDs), marks it present, and, unless
// it was installed before, installs it with `manifest` when the manifest names one of its
// hardware IDs. Afterwards the device node's driver key name is that of the installation, or
// empty when the device is not installed.
InstallResult DeviceArrived(DEVICE_OBJECT* physicalDevice, const PackageManifest& manifest);

// Installs the device (again, when it was installed before: it keeps its driver key) and calls
// the co-installers with DIF_INSTALLDEVICE.
InstallResult InstallDevice(DEVICE_OBJECT* physicalDevice, const PackageManifest& manifest);

// The device is gone: it is no longer present (its keys stay).
void DeviceRemoved(DEVICE_OBJECT* physicalDevice);

// The instance key path of an instance ID, below HKEY_LOCAL_MACHINE.
std::string InstanceKeyPath(const std::string& instanceId);
// The class root below HKEY_LOCAL_MACHINE.
extern const char* const kClassRoot;

}  // namespace pnp

// The still-image devices of the system, as the still-image service and its clients list them:
// the devices of the still-image class whose driver key names, in "CreateFileName", a
// still-image interface that is enabled now (the driver writes the value as it registers the
// interface; the key stays when the device goes, the interface does not).
#pragma once

#include <string>
#include <vector>

#include "platform/common/win_types.h"

namespace sti {

enum StiDeviceType : DWORD {
    StiDeviceTypeDefault = 0,
    StiDeviceTypeScanner = 1,
    StiDeviceTypeDigitalCamera = 2,
    StiDeviceTypeStreamingVideo = 3,
};

// One device: what a STI_DEVICE_INFORMATIONW record carries of it.
struct StiDeviceInformation {
    DWORD deviceType = StiDeviceTypeStreamingVideo;
    // szDeviceInternalName: the driver key's name below the class root,
    // "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000".
    std::string internalName;
    // pszPortName: the "CreateFileName" value, the interface path a program opens.
    std::string portName;
    // pszLocalName: the driver key's "FriendlyName", else its "DriverDesc".
    std::string friendlyName;
    std::string deviceDescription;  // pszDeviceDescription: "DriverDesc"
    std::string vendorDescription;  // pszVendorDescription: "ProviderName"
    std::string driverKeyPath;      // the driver key below HKEY_LOCAL_MACHINE
};

// The devices whose "CreateFileName" is one of `enabledInterfaces` (compared without regard to
// case), in the order of their driver keys.
std::vector<StiDeviceInformation> ListStillImageDevices(
    const std::vector<std::string>& enabledInterfaces);

}  // namespace sti

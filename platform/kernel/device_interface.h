// Device interfaces: a driver registers an interface class on a physical device object, gets a
// symbolic link name for it, and enables or disables it; clients list the enabled ones.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/io.h"

constexpr ULONG DEVICE_INTERFACE_INCLUDE_NONACTIVE = 0x00000001;

// The name is allocated for the caller, who frees it with RtlFreeUnicodeString. Registering the
// same class and reference on the same device again returns the same name.
// STATUS_INVALID_DEVICE_REQUEST when the device object is not a physical device object.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDeviceObject,
                                   const GUID* interfaceClassGuid, UNICODE_STRING* referenceString,
                                   UNICODE_STRING* symbolicLinkName);
// STATUS_OBJECT_NAME_NOT_FOUND for a name that was never registered.
NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable);
// A multi-string (names separated by zeros, ending with two) of the interfaces of the class, on
// `physicalDeviceObject` only when it is given; the caller frees it with ExFreePool.
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, DEVICE_OBJECT* physicalDeviceObject,
                               ULONG flags, WCHAR** symbolicLinkList);

namespace kernel {

struct DeviceInterface {
    std::string symbolicLink;  // "\??\USB#VID_3C5E&PID_0752#6&2F1A3C&0&1#{6bdd1fc6-...}"
    GUID interfaceClass;
    bool enabled;
};

std::vector<DeviceInterface> ListDeviceInterfaces(const GUID& interfaceClass);
// Every registered interface, of any class.
std::vector<DeviceInterface> ListAllDeviceInterfaces();
// The physical device object behind an enabled interface (its name in any case), as opening
// the interface's path finds it; nullptr when none is enabled under that name.
DEVICE_OBJECT* DeviceOfInterface(const std::string& symbolicLink);

}  // namespace kernel

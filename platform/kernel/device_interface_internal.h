// What the I/O manager needs from the device interface list, and the list from Plug and Play
// notification.
#pragma once

#include <string>

#include "platform/kernel/io.h"

namespace kernel {

// Forgets the interfaces of a physical device object that is being deleted.
void DeleteDeviceInterfacesOf(DEVICE_OBJECT* physicalDeviceObject);

// Tells those registered for the class that an interface was enabled (`arrived`) or disabled.
// Called without the list's lock.
void NotifyDeviceInterfaceChange(const std::string& symbolicLink, const GUID& interfaceClass,
                                 bool arrived);

}  // namespace kernel

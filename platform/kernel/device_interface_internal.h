// What the I/O manager needs from the device interface list.
#pragma once

#include "platform/kernel/io.h"

namespace kernel {

// Forgets the interfaces of a physical device object that is being deleted.
void DeleteDeviceInterfacesOf(DEVICE_OBJECT* physicalDeviceObject);

}  // namespace kernel

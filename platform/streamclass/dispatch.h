// The entries the stream class puts into a minidriver's driver object.
#pragma once

#include "platform/kernel/io.h"

namespace streamclass::detail {

NTSTATUS ClassAddDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject);
NTSTATUS ClassDispatchPnp(DEVICE_OBJECT* deviceObject, IRP* irp);
NTSTATUS ClassDispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp);

}  // namespace streamclass::detail

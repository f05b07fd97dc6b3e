// StreamClassRegisterAdapter: keeps the minidriver's registration values with its driver object
// and makes the stream class the driver's AddDevice and PnP and power dispatch.

#include "platform/kernel/io.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/dispatch.h"
#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

namespace {

// Identifies the stream class's extension of a driver object.
const char kClassExtensionKey = 0;

PVOID ClassExtensionKey() {
    return const_cast<char*>(&kClassExtensionKey);
}

}  // namespace

ClassDriverExtension* GetClassDriverExtension(DRIVER_OBJECT* driverObject) {
    return static_cast<ClassDriverExtension*>(
        IoGetDriverObjectExtension(driverObject, ClassExtensionKey()));
}

NTSTATUS ClassAddDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject) {
    return PortDevice::Create(driverObject, physicalDeviceObject);
}

}  // namespace streamclass::detail

NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID /*argument2*/,
                                    HW_INITIALIZATION_DATA* hwInitializationData) {
    using namespace streamclass::detail;
    if (hwInitializationData == nullptr ||
        hwInitializationData->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) {
        return STATUS_REVISION_MISMATCH;
    }
    auto* driverObject = static_cast<DRIVER_OBJECT*>(argument1);
    PVOID extension = nullptr;
    const NTSTATUS status = IoAllocateDriverObjectExtension(
        driverObject, ClassExtensionKey(), sizeof(ClassDriverExtension), &extension);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    static_cast<ClassDriverExtension*>(extension)->hwInitData = *hwInitializationData;

    driverObject->DriverExtension->AddDevice = ClassAddDevice;
    driverObject->MajorFunction[IRP_MJ_PNP] = ClassDispatchPnp;
    driverObject->MajorFunction[IRP_MJ_POWER] = ClassDispatchPower;
    return STATUS_SUCCESS;
}

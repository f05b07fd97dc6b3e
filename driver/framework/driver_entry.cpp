/*
 * Registers the driver with the stream class after recording the system's driver-model level. The
 * adapter, cancel and timeout entries become the stream class's callbacks, with no interrupt
 * handler and no DMA.
 */
#include "driver/framework/driver_entry.h"

#include "driver/framework/driver_globals.h"
#include "driver/framework/framework_device.h"

namespace {

// Probes from the newest version down, so the first version the system supports sets the level.
// For example, a system with 1.10 but not 1.20 gives 3.
ULONG ComputeWdmLevel() {
    if (IoIsWdmVersionAvailable(6, 0)) {
        return 5;
    }
    if (IoIsWdmVersionAvailable(1, 0x20)) {
        return 4;
    }
    if (IoIsWdmVersionAvailable(1, 0x10)) {
        return 3;
    }
    if (IoIsWdmVersionAvailable(1, 0x05)) {
        return 2;
    }
    if (IoIsWdmVersionAvailable(1, 0x00)) {
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    WdmLevel = ComputeWdmLevel();
    InterlockedIncrement(&DeviceCount);

    HW_INITIALIZATION_DATA registration{};
    registration.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    registration.HwInterrupt = nullptr;
    registration.HwReceivePacket = HandleAdapterRequest;
    registration.HwCancelPacket = CancelRequest;
    registration.HwRequestTimeoutHandler = RequestTimeout;
    registration.DeviceExtensionSize = kDeviceExtensionSize;
    registration.PerRequestExtensionSize = kPerRequestExtensionSize;
    registration.PerStreamExtensionSize = kPerStreamExtensionSize;
    registration.FilterInstanceExtensionSize = 0;
    registration.BusMasterDMA = FALSE;
    registration.Dma24BitAddresses = FALSE;
    registration.BufferAlignment = 3;
    // The stream class does not serialise calls into the driver, so requests can arrive
    // concurrently.
    registration.TurnOffSynchronization = TRUE;
    registration.DmaBufferSize = 0;
    registration.NumNameExtensions = 0;
    registration.NameExtensionArray = nullptr;
    return StreamClassRegisterAdapter(driverObject, registryPath, &registration);
}

#include "driver/framework/adapter_request.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/register_access.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/usb_configuration.h"

bool NoStreamOpen(FrameworkDevice* device) {
    // Read under callLock, where closes count their streams down: of an uninitialisation and the
    // close of the last stream, at least one sees the other's change.
    AcquireLock(&device->callLock);
    const bool none = device->openCount[0] == 0 && device->openCount[1] == 0;
    ReleaseLock(&device->callLock);
    return none;
}

NTSTATUS TearDownDevice(FrameworkDevice* device) {
    // Both the uninitialisation and the last close may find the device due; it goes once.
    if (InterlockedExchange(&device->tornDown, 1) != 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (device->callbacks.Uninitialize != nullptr) {
        status = device->callbacks.Uninitialize(device->busDevice, CameraOf(device));
    }
    // No bulk transfer is ever started on this camera's pipes, so there is nothing to cancel.
    ReleaseUsbRecords(device);
    InterlockedDecrement(&DeviceCount);
    return status;
}

NTSTATUS UninitializeDevice(FrameworkDevice* device) {
    for (ULONG n = 0; n < 2; ++n) {
        StreamChannel* channel = ChannelSlot(device, n);
        if (channel != nullptr && SharedLoad(channel->streaming) != 0) {
            StopStreaming(device, channel);
        }
    }
    SetDeviceState(device, kDeviceNotUsable);
    // Reads still waiting on a stream that stays open can never be served now.
    for (ULONG n = 0; n < 2; ++n) {
        if (StreamChannel* channel = ChannelSlot(device, n)) {
            CancelStreamReads(device, channel);
        }
    }
    // Register writes deferred from raised IRQL still point into this record.
    DrainDeferredRequests(device);
    NTSTATUS status = STATUS_SUCCESS;
    if (NoStreamOpen(device)) {
        status = TearDownDevice(device);
    }
    // An open stream runs the tear-down when it closes.
    if (device->powerState == PowerDeviceD3) {
        POWER_STATE on;
        on.DeviceState = PowerDeviceD0;
        PoRequestPowerIrp(device->busDevice, IRP_MN_SET_POWER, on, nullptr, nullptr, nullptr);
    }
    return status;
}

NTSTATUS SurpriseRemoval(FrameworkDevice* device) {
    SharedStore(device->removed, UCHAR{1});
    for (ULONG n = 0; n < 2; ++n) {
        // A stream that is closing at this moment is left to its close.
        if (StreamChannel* channel = ClaimShutDown(device, n, nullptr)) {
            ShutDownStream(device, channel);
        }
    }
    DrainDeferredRequests(device);
    return STATUS_SUCCESS;
}

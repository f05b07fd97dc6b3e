// Power changes of the device: a power-down pauses the video stream's isochronous pipe and saves
// the camera's state, a power-up restores it and runs the pipe again. The same pause and restart
// is offered to the camera layer through the framework interface.
#include "driver/framework/adapter_request.h"
#include "driver/framework/register_access.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/submit_urb.h"
#include "driver/framework/video_formats.h"

namespace {

constexpr LONGLONG kPortRequestTimeout = 300000;  // 30 ms in 100-ns units

// One internal request to the hub for our port. The event and status block live on this stack, so
// a request that outlasts its time-out is cancelled and waited for before we return.
NTSTATUS PortRequest(FrameworkDevice* device, ULONG code, ULONG* portStatus) {
    if (DeviceState(device) == kDeviceNotUsable) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoBuildDeviceIoControlRequest(code, device->busDevice, nullptr, 0, nullptr, 0, TRUE,
                                             &done, &ioStatus);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = portStatus;
    if (IofCallDriver(device->busDevice, irp) == STATUS_PENDING &&
        !WaitForIrpOrCancel(irp, &done, kPortRequestTimeout)) {
        return STATUS_UNSUCCESSFUL;
    }
    return ioStatus.Status;
}

NTSTATUS PortStatus(FrameworkDevice* device, ULONG* portStatus) {
    AcquireLock(&device->callLock);
    const NTSTATUS status = PortRequest(device, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus);
    ReleaseLock(&device->callLock);
    return status;
}

// Port power may have been lost while the device slept: the hub is asked to enable it again.
void EnsurePortEnabled(FrameworkDevice* device) {
    ULONG portStatus = 0;
    if (NT_SUCCESS(PortStatus(device, &portStatus)) && (portStatus & USBD_PORT_ENABLED) == 0) {
        PortRequest(device, IOCTL_INTERNAL_USB_ENABLE_PORT, nullptr);
    }
}

bool PipeStopped(StreamChannel* channel) {
    return SharedLoad(channel->pipeStopped) != 0;
}

StreamChannel* IsochronousVideo(FrameworkDevice* device) {
    StreamChannel* channel = ChannelSlot(device, kVideoStream);
    return channel != nullptr && SharedLoad(channel->mode) == kModeIsochronous ? channel : nullptr;
}

// The framework interface's request, carried out on a worker thread when it arrived at raised
// IRQL. Counted with the deferred register writes, so that a tear-down waits for it.
struct PipeWorkItem {
    WORK_QUEUE_ITEM item;
    FrameworkDevice* device;
    StreamChannel* channel;
    BOOLEAN stop;
    UCHAR reserved[88 - sizeof(WORK_QUEUE_ITEM) - 2 * sizeof(PVOID) - sizeof(BOOLEAN)];
};
static_assert(sizeof(PipeWorkItem) == 88);

void PipeWorker(PVOID parameter) {
    auto* work = static_cast<PipeWorkItem*>(parameter);
    FrameworkDevice* device = work->device;
    if (!DeviceRemoved(device)) {
        StartStopIsoPipe(device, work->channel, work->stop);
    }
    ExFreePool(work);
    EndDeferred(device);
}

// A power-down stops capture whether or not the video stream was streaming; one that was not
// streaming has no pipe to restart, but its capture must run again before frames come.
void RestartIdleCapture(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    if (ChannelSlot(device, kVideoStream) == channel && !PipeStopped(channel) &&
        SharedLoad(channel->streaming) == 0 && DeviceState(device) != kDeviceNotUsable &&
        !DeviceRemoved(device) &&
        NT_SUCCESS(CallCapture(device, device->callbacks.StopCapture, kVideoStream))) {
        CallCapture(device, device->callbacks.StartCapture, kVideoStream);
    }
    ReleaseLock(&device->callLock);
}

// A client may set the run state while the device is powered down: nothing starts then, so the
// streams start once power is back. Under callLock, where the run state is set: a run request
// either sees full power or is seen here.
void RunStreamsLeftInRun(FrameworkDevice* device) {
    for (ULONG n = 0; n < kStreamCount; ++n) {
        AcquireLock(&device->callLock);
        StreamChannel* channel = ChannelSlot(device, n);
        if (channel != nullptr && SharedLoad(channel->state) == KSSTATE_RUN &&
            SharedLoad(channel->streaming) == 0 && !PipeStopped(channel)) {
            StartStreamingLocked(device, channel);
        }
        ReleaseLock(&device->callLock);
    }
}

}  // namespace

void StartStopIsoPipe(FrameworkDevice* device, StreamChannel* channel, BOOLEAN stop) {
    if (stop != 0) {
        AcquireLock(&device->callLock);
        // The channel may have been closed since the request was made. Only a streaming pipe
        // pauses: a pipe the client never ran, or stopped, must not run at the power-up.
        if (ChannelSlot(device, kVideoStream) == channel && SharedLoad(channel->streaming) != 0) {
            // The watchdog puts the read in progress back at the head of the queue and cancels
            // nothing while the pipe only pauses.
            SharedStore(channel->pipeStopped, UCHAR{1});
            StopStreamingLocked(device, channel);
        }
        ReleaseLock(&device->callLock);
        return;
    }
    EnsurePortEnabled(device);
    AcquireLock(&device->callLock);
    // Only a paused pipe restarts: transfers of a running one are still at the bus (a power-up
    // from D3 reached through D1 or D2 never paused it).
    if (ChannelSlot(device, kVideoStream) == channel && PipeStopped(channel) &&
        DeviceState(device) != kDeviceNotUsable && !DeviceRemoved(device)) {
        SharedStore(channel->pipeStopped, UCHAR{0});
        // A stop that timed out may have left transfers at the bus; they are ended before reuse.
        if (!TransfersDrained(channel)) {
            DrainTransfers(channel);
        }
        SharedStore(channel->transferError, ULONG{0});
        if (NT_SUCCESS(ResetPipes(device, channel)) &&
            NT_SUCCESS(CallCapture(device, device->callbacks.StopCapture, kVideoStream))) {
            CallCapture(device, device->callbacks.StartCapture, kVideoStream);
        }
        channel->syncPipe = device->syncPipe;
        channel->dataPipe = device->videoPipe;
        SharedStore(channel->mode, kModeIsochronous);
        StartIsoStream(device, channel, TRUE);
    }
    ReleaseLock(&device->callLock);
}

NTSTATUS RequestPipeStartStop(FrameworkDevice* device, BOOLEAN stop) {
    StreamChannel* channel = IsochronousVideo(device);
    if (channel == nullptr) {
        return STATUS_SUCCESS;
    }
    if (PipeStopped(channel) == (stop != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (DeviceState(device) == kDeviceNotUsable || DeviceRemoved(device)) {
        return STATUS_DEVICE_DATA_ERROR;  // as every request to a device that is going away
    }
    if (KeGetCurrentIrql() <= APC_LEVEL) {
        StartStopIsoPipe(device, channel, stop);
        return STATUS_SUCCESS;
    }
    if (!BeginDeferred(device)) {
        return STATUS_DEVICE_DATA_ERROR;  // the device is being torn down
    }
    auto* work = static_cast<PipeWorkItem*>(ExAllocatePool(NonPagedPool, sizeof(PipeWorkItem)));
    if (work == nullptr) {
        EndDeferred(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    work->device = device;
    work->channel = channel;
    work->stop = stop;
    ExInitializeWorkItem(&work->item, PipeWorker, work);
    ExQueueWorkItem(&work->item, DelayedWorkQueue);
    return STATUS_PENDING;
}

NTSTATUS ChangePowerState(FrameworkDevice* device, DEVICE_POWER_STATE newState) {
    const ULONG current = PowerState(device);
    if (newState == current) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (newState < PowerDeviceD0 || newState > PowerDeviceD3) {
        status = STATUS_INVALID_PARAMETER;
    } else if (newState == PowerDeviceD0 && current == PowerDeviceD3) {
        // After uninitialisation (which asks for D0 itself when the device sleeps) nothing may
        // reach the bus, and the camera's records may already be gone: the state is only
        // recorded.
        if (DeviceState(device) != kDeviceNotUsable) {
            // The restore selects the interface anew, which replaces the pipe records. A pipe
            // that never paused (D3 reached through D2) still has transfers at the bus whose
            // resubmissions read those records: it pauses first, and restarts below with the
            // paused one. A reset worker reads them under callLock: it waits until they are
            // whole.
            StreamChannel* running = IsochronousVideo(device);
            if (running != nullptr && !PipeStopped(running)) {
                StartStopIsoPipe(device, running, TRUE);
            }
            AcquireLock(&device->callLock);
            status = device->callbacks.RestoreState(device->busDevice, CameraOf(device));
            ReleaseLock(&device->callLock);
            // A failed restore still restarts the pipe; the failure is reported all the same.
            if (StreamChannel* channel = IsochronousVideo(device)) {
                if (PipeStopped(channel)) {
                    StartStopIsoPipe(device, channel, FALSE);
                } else {
                    RestartIdleCapture(device, channel);
                }
            }
        }
    } else if (newState == PowerDeviceD3 && current == PowerDeviceD0) {
        if (StreamChannel* channel = IsochronousVideo(device)) {
            StartStopIsoPipe(device, channel, TRUE);
            AcquireLock(&device->callLock);
            if (ChannelSlot(device, kVideoStream) == channel) {
                CallCapture(device, device->callbacks.StopCapture, kVideoStream);
            }
            ReleaseLock(&device->callLock);
        }
        device->callbacks.SaveState(device->busDevice, CameraOf(device));
    }
    // Recorded even when the state is refused.
    std::atomic_ref<ULONG>(device->powerState).store(newState, std::memory_order_release);
    if (newState == PowerDeviceD0 && current != PowerDeviceD0 &&
        DeviceState(device) != kDeviceNotUsable && !DeviceRemoved(device)) {
        RunStreamsLeftInRun(device);
    }
    return status;
}

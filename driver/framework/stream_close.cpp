// Closing a stream: stop it, release its resources, and tear the channel down once nothing the
// driver queued can reach it any more.
#include "driver/framework/adapter_request.h"
#include "driver/framework/register_access.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"

namespace {

// Takes the read in progress away from the packet walk, and the channel out of its slot too when
// `unpublish` is set.
ReadRequest* TakeCurrentRead(FrameworkDevice* device, StreamChannel* channel, bool unpublish) {
    KIRQL irql;
    KeAcquireSpinLock(&device->packetLock, &irql);
    ReadRequest* current = channel->currentRead;
    channel->currentRead = nullptr;
    if (unpublish) {
        SharedStore(device->channels[channel->streamNumber], static_cast<StreamChannel*>(nullptr));
    }
    KeReleaseSpinLock(&device->packetLock, irql);
    return current;
}

NTSTATUS TearDownChannel(FrameworkDevice* device, StreamChannel* channel) {
    const ULONG n = channel->streamNumber;
    AcquireLock(&device->callLock);
    device->openCount[n] -= 1;
    DisarmWatchdog(channel);
    CancelQueuedReads(channel);
    if (ReadRequest* current = TakeCurrentRead(device, channel, true)) {
        CompleteRead(channel, current, STATUS_CANCELLED, 0);
    }
    ReleaseChannelBuffers(channel);
    ReleaseLock(&device->callLock);
    // Outside callLock: the reset worker takes it.
    WaitForPendingReset(device, n);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ReleaseStreamResources(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    if (SharedLoad(channel->started) == 0 || SharedLoad(channel->streaming) != 0) {
        ReleaseLock(&device->callLock);
        return STATUS_UNSUCCESSFUL;
    }
    DisarmWatchdog(channel);
    if (channel->virtualStill == 0) {
        const ULONG n = channel->streamNumber;
        CameraContext* camera = CameraOf(device);
        if (channel->mode == kModeIsochronous) {
            DrainTransfers(channel);  // normally back already: the stop waited for them
        }
        CallCapture(device, device->callbacks.StopCapture, n);
        if (device->callbacks.FreeBandwidth != nullptr) {
            device->callbacks.FreeBandwidth(device->busDevice, camera, n);  // failure is no error
        }
        if (channel->mode == kModeIsochronous) {
            FreeTransfers(channel);
            if (n == kVideoStream) {
                StopProcessingThread(device);
            }
        }
    }
    SharedStore(channel->started, ULONG{0});
    ReleaseLock(&device->callLock);
    return STATUS_SUCCESS;
}

void CancelStreamReads(FrameworkDevice* device, StreamChannel* channel) {
    CancelQueuedReads(channel);
    if (ReadRequest* current = TakeCurrentRead(device, channel, false)) {
        CompleteRead(channel, current, STATUS_CANCELLED, 0);
    }
}

StreamChannel* ClaimShutDown(FrameworkDevice* device, ULONG n, StreamChannel* expected) {
    AcquireLock(&device->callLock);
    StreamChannel* channel = ChannelSlot(device, n);
    if (channel == nullptr || (expected != nullptr && channel != expected) ||
        channel->signature != kChannelSignature ||
        SharedLoad(channel->shutdownState) != kShutDownNone) {
        channel = nullptr;
    } else {
        SharedStore(channel->shutdownState, kShutDownRunning);
    }
    ReleaseLock(&device->callLock);
    return channel;
}

NTSTATUS ShutDownStream(FrameworkDevice* device, StreamChannel* channel) {
    if (SharedLoad(channel->streaming) != 0) {
        StopStreaming(device, channel);
    }
    if (SharedLoad(channel->started) != 0) {
        ReleaseStreamResources(device, channel);
    }
    const NTSTATUS status = TearDownChannel(device, channel);
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    KS_VIDEOINFOHEADER* formatCopy = channel->formatCopy;
    channel->formatCopy = nullptr;
    KeReleaseSpinLock(&channel->channelLock, irql);
    if (formatCopy != nullptr) {
        ExFreePool(formatCopy);
    }
    channel->signature = 0;
    SharedStore(channel->shutdownState, kShutDownDone);  // the last touch of the channel
    return status;
}

NTSTATUS CloseStream(HW_STREAM_REQUEST_BLOCK* srb) {
    auto* device = static_cast<FrameworkDevice*>(srb->HwDeviceExtension);
    StreamChannel* channel = ChannelOf(srb);
    const ULONG n = srb->StreamObject->StreamNumber;
    if (n >= kStreamCount || channel == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (ClaimShutDown(device, n, channel) == nullptr) {
        // A surprise removal shuts the stream down, or already did: the close must not end (and
        // the channel go away with it) before the removal is done with the channel.
        LARGE_INTEGER step;
        step.QuadPart = -20000;  // 2 ms
        while (SharedLoad(channel->shutdownState) == kShutDownRunning) {
            KeDelayExecutionThread(KernelMode, FALSE, &step);
        }
        return DeviceRemoved(device) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = ShutDownStream(device, channel);
    // The device was uninitialised while this stream was open: its tear-down was left to the
    // last close.
    if (DeviceState(device) == kDeviceNotUsable && NoStreamOpen(device)) {
        // Work queued for the device since the uninitialisation drained it must end first.
        DrainDeferredRequests(device);
        TearDownDevice(device);
    }
    return status;
}

// Control requests of an open stream, one at a time per stream: stream states, start and stop of
// streaming, the master clock and the stream property sets.
#include <cstring>

#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"

namespace {

constexpr LONGLONG kStopTimeout = 80000000;  // 8 s in 100-ns units
constexpr ULONG kFramingRequirements = 0x80000003;

// ---- stream states ------------------------------------------------------------------------------

void ResetFrameCounters(FrameworkDevice* device, StreamChannel* channel) {
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    channel->frameInfo.PictureNumber = 0;
    channel->frameInfo.DropCount = 0;
    channel->frameInfo.dwFrameFlags = 0;
    KeReleaseSpinLock(&channel->channelLock, irql);
    KeAcquireSpinLock(&device->packetLock, &irql);
    channel->frameCounter = 0;
    channel->skipFirstCount = 1;
    KeReleaseSpinLock(&device->packetLock, irql);
}

// The stop and run states are set under callLock, where a power-up looks for streams left in run
// and a power-down pauses the pipe.
NTSTATUS EnterStop(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    SharedStore(channel->state, KSSTATE_STOP);
    NTSTATUS status = STATUS_SUCCESS;
    if (SharedLoad(channel->streaming) != 0) {
        status = StopStreamingLocked(device, channel);
    } else if (SharedLoad(channel->pipeStopped) != 0) {
        // Paused by a power-down, with the reads kept for the power-up: the client ends that run
        // now, so the power-up leaves the pipe stopped and the reads end here.
        SharedStore(channel->pipeStopped, UCHAR{0});
        CancelStreamReads(device, channel);
    }
    ReleaseLock(&device->callLock);
    return status;
}

// Run while powered down starts nothing; the power-up starts the stream then.
NTSTATUS EnterRun(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    SharedStore(channel->state, KSSTATE_RUN);
    NTSTATUS status = STATUS_SUCCESS;
    if (SharedLoad(channel->streaming) == 0 && PowerState(device) == PowerDeviceD0) {
        status = StartStreamingLocked(device, channel);
    }
    ReleaseLock(&device->callLock);
    return status;
}

NTSTATUS SetStreamState(FrameworkDevice* device, StreamChannel* channel, KSSTATE state) {
    const KSSTATE old = SharedLoad(channel->state);
    NTSTATUS status = STATUS_SUCCESS;
    if (channel->streamNumber == kStillStream && channel->virtualStill != 0 &&
        ChannelSlot(device, kVideoStream) == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        switch (state) {
            case KSSTATE_STOP:
                return EnterStop(device, channel);
            case KSSTATE_ACQUIRE:
                break;
            case KSSTATE_PAUSE:
                // From run the transfers go on and the counters keep counting.
                if (old == KSSTATE_STOP || old == KSSTATE_ACQUIRE) {
                    ResetFrameCounters(device, channel);
                }
                break;
            case KSSTATE_RUN:
                return EnterRun(device, channel);
            default:
                status = STATUS_NOT_IMPLEMENTED;
                break;
        }
    }
    SharedStore(channel->state, state);
    return status;
}

// ---- stream properties --------------------------------------------------------------------------

// The image size of the stream's current format; false when it has none.
bool ImageSize(StreamChannel* channel, ULONG* size) {
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    const bool known = channel->formatCopy != nullptr;
    *size = known ? channel->formatCopy->bmiHeader.biSizeImage : 0;
    KeReleaseSpinLock(&channel->channelLock, irql);
    return known;
}

NTSTATUS AllocatorFraming(StreamChannel* channel, HW_STREAM_REQUEST_BLOCK* srb) {
    STREAM_PROPERTY_DESCRIPTOR* property = srb->CommandData.PropertyInfo;
    ULONG frameSize = 0;
    if (!ImageSize(channel, &frameSize)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (property->PropertyOutputSize < sizeof(KSALLOCATOR_FRAMING)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSALLOCATOR_FRAMING framing{};
    framing.RequirementsFlags = kFramingRequirements;
    framing.PoolType = PagedPool;
    framing.Frames = channel->streamNumber == kVideoStream ? 5 : 1;
    framing.FrameSize = frameSize;
    framing.FileAlignment = 0;
    std::memcpy(property->PropertyInfo, &framing, sizeof(framing));
    srb->ActualBytesTransferred = sizeof(framing);
    return STATUS_SUCCESS;
}

NTSTATUS DroppedFrames(StreamChannel* channel, HW_STREAM_REQUEST_BLOCK* srb) {
    STREAM_PROPERTY_DESCRIPTOR* property = srb->CommandData.PropertyInfo;
    if (property->PropertyOutputSize < sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* current = static_cast<KSPROPERTY_DROPPEDFRAMES_CURRENT_S*>(property->PropertyInfo);
    ULONG frameSize = 0;
    ImageSize(channel, &frameSize);
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    current->PictureNumber = channel->frameInfo.PictureNumber;
    current->DropCount = channel->frameInfo.DropCount;
    KeReleaseSpinLock(&channel->channelLock, irql);
    current->AverageFrameSize = frameSize;
    srb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    return STATUS_SUCCESS;
}

NTSTATUS GetStreamProperty(StreamChannel* channel, HW_STREAM_REQUEST_BLOCK* srb) {
    const KSPROPERTY* property = srb->CommandData.PropertyInfo->Property;
    if (property->Set == KSPROPSETID_Connection) {
        if (property->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
            return AllocatorFraming(channel, srb);
        }
        return srb->Status;  // nothing to say, and the status stays as it came
    }
    if (property->Set == PROPSETID_VIDCAP_DROPPEDFRAMES) {
        if (channel->streamNumber != kVideoStream) {
            return STATUS_NOT_IMPLEMENTED;
        }
        if (property->Id == KSPROPERTY_DROPPEDFRAMES_CURRENT) {
            return DroppedFrames(channel, srb);
        }
        return srb->Status;
    }
    return STATUS_NOT_IMPLEMENTED;
}

// ---- one control request ------------------------------------------------------------------------

void HandleControlRequest(HW_STREAM_REQUEST_BLOCK* srb) {
    StreamChannel* channel = ChannelOf(srb);
    FrameworkDevice* device = channel->device;
    if (channel->cameraControlHook != nullptr) {
        BOOLEAN handled = FALSE;
        channel->cameraControlHook(srb, CameraOf(device), &handled);
        if (handled != FALSE) {
            return;  // the camera completed it
        }
    }
    NTSTATUS status;
    switch (srb->Command) {
        case SRB_GET_STREAM_STATE: {
            const KSSTATE state = SharedLoad(channel->state);
            srb->CommandData.StreamState = state;
            srb->ActualBytesTransferred = sizeof(KSSTATE);
            // A paused stream delivers no data; the state is still returned.
            status = state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS;
            break;
        }
        case SRB_SET_STREAM_STATE:
            status = SetStreamState(device, channel, srb->CommandData.StreamState);
            break;
        case SRB_GET_STREAM_PROPERTY:
            status = GetStreamProperty(channel, srb);
            break;
        case SRB_INDICATE_MASTER_CLOCK:
            SharedStore(channel->masterClock, channel->streamNumber == kVideoStream
                                                  ? srb->CommandData.MasterClockHandle
                                                  : static_cast<HANDLE>(nullptr));
            status = STATUS_SUCCESS;
            break;
        default:
            status = STATUS_NOT_IMPLEMENTED;
            break;
    }
    CompleteStreamRequest(srb, status);
}

}  // namespace

void HandleStreamControl(HW_STREAM_REQUEST_BLOCK* srb) {
    StreamChannel* channel = ChannelOf(srb);
    FrameworkDevice* device = channel->device;
    const ULONG n = channel->streamNumber;
    ReadOf(srb)->srb = srb;
    KIRQL irql;
    KeAcquireSpinLock(&device->controlLock, &irql);
    if (device->controlBusy[n] != 0) {
        InsertTailList(&device->controlQueue[n], &ReadOf(srb)->link);
        KeReleaseSpinLock(&device->controlLock, irql);
        return;  // the request in progress runs it next
    }
    device->controlBusy[n] = 1;
    KeReleaseSpinLock(&device->controlLock, irql);
    for (;;) {
        HandleControlRequest(srb);
        KeAcquireSpinLock(&device->controlLock, &irql);
        if (IsListEmpty(&device->controlQueue[n])) {
            device->controlBusy[n] = 0;
            KeReleaseSpinLock(&device->controlLock, irql);
            return;
        }
        srb = ReadOfLink(RemoveHeadList(&device->controlQueue[n]))->srb;
        KeReleaseSpinLock(&device->controlLock, irql);
    }
}

NTSTATUS StartStreamingLocked(FrameworkDevice* device, StreamChannel* channel) {
    NTSTATUS status = STATUS_SUCCESS;
    // A stream whose close or removal has begun is not started again behind its back.
    if (SharedLoad(channel->streaming) != 0 ||
        SharedLoad(channel->shutdownState) != kShutDownNone) {
        status = STATUS_UNSUCCESSFUL;
    } else if (channel->virtualStill != 0) {
        StreamChannel* video = ChannelSlot(device, kVideoStream);
        if (video != nullptr && SharedLoad(video->streaming) != 0) {
            SharedStore(channel->streaming, ULONG{1});
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    } else {
        // After a stop that timed out, transfers may still be out: they are ended before reuse.
        if (!TransfersDrained(channel)) {
            DrainTransfers(channel);
        }
        SharedStore(channel->transferError, ULONG{0});
        ResetPipes(device, channel);
        status = StartIsoStream(device, channel, FALSE);
    }
    return status;
}

NTSTATUS StopStreamingLocked(FrameworkDevice* device, StreamChannel* channel) {
    if (SharedLoad(channel->streaming) == 0) {
        return STATUS_SUCCESS;
    }
    KeClearEvent(&channel->stopDone);
    SharedOr(channel->requestFlags, kRequestStop);
    const NTSTATUS status =
        channel->virtualStill != 0 ? STATUS_SUCCESS : AbortPipes(device, channel);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kStopTimeout;
    if (KeWaitForSingleObject(&channel->stopDone, Executive, KernelMode, FALSE, &timeout) ==
        STATUS_TIMEOUT) {
        // Not drained in time: the stream counts as stopped all the same, and a stale stop
        // request must not end the next run.
        SharedAnd(channel->requestFlags, ~kRequestStop);
    }
    SharedStore(channel->transferError, ULONG{0});
    SharedStore(channel->streaming, ULONG{0});
    return status;
}

NTSTATUS StopStreaming(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    const NTSTATUS status = StopStreamingLocked(device, channel);
    ReleaseLock(&device->callLock);
    return status;
}

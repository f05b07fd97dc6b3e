// Opening a stream: the channel in the stream extension, the stream's resources (bandwidth,
// capture, processing thread, transfers, watchdog), and the stream object's entries.
#include <cstring>

#include "driver/framework/driver_globals.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"

namespace {

constexpr ULONG kFrameInfoBytes = sizeof(KS_FRAME_INFO);  // behind each read's stream header

void FreeRawBuffers(StreamChannel* channel) {
    for (UCHAR*& buffer : channel->rawBuffers) {
        if (buffer != nullptr) {
            ExFreePool(buffer);
            buffer = nullptr;
        }
    }
}

NTSTATUS InitializeChannel(FrameworkDevice* device, StreamChannel* channel,
                           KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    channel->signature = kChannelSignature;
    channel->device = device;
    channel->openFormat = format;
    channel->rawFrameSize = 0;
    channel->stillFramePending = 0;
    channel->pipeStopped = 0;
    channel->shutdownState = kShutDownNone;
    std::memset(channel->rawBuffers, 0, sizeof(channel->rawBuffers));
    channel->rawBufferNext = 0;
    if (OldestSystem()) {
        for (UCHAR*& buffer : channel->rawBuffers) {
            buffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, kPreallocatedRawBufferBytes));
            if (buffer == nullptr) {
                FreeRawBuffers(channel);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    InitializeListHead(&channel->readQueue);
    KeInitializeSpinLock(&channel->readQueueLock);
    KeInitializeSpinLock(&channel->channelLock);
    channel->currentRead = nullptr;
    channel->streaming = channel->started = channel->transferError = channel->requestFlags = 0;
    channel->pipeStopped = 0;
    channel->shutdownState = kShutDownNone;
    std::memset(static_cast<void*>(channel->transfers), 0, sizeof(channel->transfers));
    KeInitializeEvent(&channel->resetDone, NotificationEvent, FALSE);
    KeInitializeEvent(&channel->stopDone, NotificationEvent, FALSE);
    InitializeWatchdog(channel);
    channel->masterClock = nullptr;
    channel->frameInfo = KS_FRAME_INFO{};
    channel->frameCounter = 0;
    channel->skipFirstCount = 0;
    channel->lastTimestamp = 0;
    channel->resetWorkItem = nullptr;
    InterlockedExchange(&device->resetPending[channel->streamNumber], -1);
    return STATUS_SUCCESS;
}

// Bandwidth, capture, the processing thread and the transfers, undone again on any failure.
NTSTATUS StartStreamResources(FrameworkDevice* device, StreamChannel* channel,
                              KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    if (SharedLoad(channel->started) != 0 || SharedLoad(channel->streaming) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG n = channel->streamNumber;
    CameraContext* camera = CameraOf(device);
    NTSTATUS status = STATUS_SUCCESS;
    if (device->callbacks.AllocateBandwidth != nullptr) {
        status = device->callbacks.AllocateBandwidth(device->busDevice, camera,
                                                     &channel->rawFrameSize, format, n);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CallCapture(device, device->callbacks.StartCapture, n);
    if (NT_SUCCESS(status) && channel->rawFrameSize == 0) {
        CallCapture(device, device->callbacks.StopCapture, n);
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        if (device->callbacks.FreeBandwidth != nullptr) {
            device->callbacks.FreeBandwidth(device->busDevice, camera, n);
        }
        return status;
    }

    bool threadStarted = false;
    if (n == kVideoStream) {
        channel->mode = kModeIsochronous;
        channel->dataPipe = device->videoPipe;
        status = StartProcessingThread(device);
        threadStarted = NT_SUCCESS(status);
    } else if (channel->virtualStill != 0) {
        // The caller holds callLock and saw the video stream open.
        StreamChannel* video = ChannelSlot(device, kVideoStream);
        if (video != nullptr) {
            channel->mode = video->mode;
            channel->dataPipe = video->dataPipe;
        } else {
            status = STATUS_INVALID_PARAMETER;
        }
    } else {
        // A still pipe of its own would be read in bulk mode; this camera has none.
        status = STATUS_NOT_SUPPORTED;
    }
    channel->syncPipe = device->syncPipe;
    if (NT_SUCCESS(status) && channel->mode == kModeIsochronous) {
        status = PrepareTransfers(device, channel);
    }
    if (!NT_SUCCESS(status)) {
        if (threadStarted) {
            StopProcessingThread(device);
        }
        CallCapture(device, device->callbacks.StopCapture, n);
        if (device->callbacks.FreeBandwidth != nullptr) {
            device->callbacks.FreeBandwidth(device->busDevice, camera, n);
        }
        return status;
    }
    ArmWatchdog(channel);
    SharedStore(channel->started, ULONG{1});
    return STATUS_SUCCESS;
}

// The video-info header of a format (its bitmap header of biSize bytes, and the 48 bytes before
// it), or nullptr when the format is too short to hold what it claims.
const KS_VIDEOINFOHEADER* VideoInfoOf(const KSDATAFORMAT* format, ULONG* copyBytes) {
    if (format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        return nullptr;
    }
    const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
    const ULONG biSize = video->VideoInfoHeader.bmiHeader.biSize;
    if (biSize != sizeof(KS_BITMAPINFOHEADER)) {
        return nullptr;
    }
    *copyBytes = offsetof(KS_VIDEOINFOHEADER, bmiHeader) + biSize;
    return &video->VideoInfoHeader;
}

// Whether a still format is exactly the video stream's current picture. Under callLock, which keeps
// the video stream open; its format may change beside us (set-data-format replaces it under
// channelLock).
bool MatchesVideoFormat(StreamChannel* video, const KS_VIDEOINFOHEADER* still) {
    KIRQL irql;
    KeAcquireSpinLock(&video->channelLock, &irql);
    const bool matches =
        video->formatCopy != nullptr &&
        std::memcmp(&video->formatCopy->bmiHeader, &still->bmiHeader, still->bmiHeader.biSize) == 0;
    KeReleaseSpinLock(&video->channelLock, irql);
    return matches;
}

// A still stream sharing the video stream's pipe needs the video stream open (and, when the camera
// asks for it, at the same picture format). Under callLock: a close of the video stream on another
// thread cannot pass between this check and the start of the still's resources.
bool StillMayOpen(FrameworkDevice* device, const KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    StreamChannel* video = ChannelSlot(device, kVideoStream);
    if (video == nullptr) {
        return false;
    }
    return (device->options & kOptionStillNeedsVideoFormat) == 0 ||
           MatchesVideoFormat(video, &format->VideoInfoHeader);
}

void PublishChannel(FrameworkDevice* device, ULONG n, StreamChannel* channel) {
    KIRQL irql;
    KeAcquireSpinLock(&device->packetLock, &irql);
    SharedStore(device->channels[n], channel);
    KeReleaseSpinLock(&device->packetLock, irql);
}

}  // namespace

KS_VIDEOINFOHEADER* CopyVideoInfo(const KSDATAFORMAT* format) {
    ULONG bytes = 0;
    const KS_VIDEOINFOHEADER* info = VideoInfoOf(format, &bytes);
    if (info == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<KS_VIDEOINFOHEADER*>(ExAllocatePool(NonPagedPool, bytes));
    if (copy != nullptr) {
        std::memcpy(copy, info, bytes);
    }
    return copy;
}

NTSTATUS OpenStream(HW_STREAM_REQUEST_BLOCK* srb) {
    auto* device = static_cast<FrameworkDevice*>(srb->HwDeviceExtension);
    HW_STREAM_OBJECT* object = srb->StreamObject;
    const ULONG n = object->StreamNumber;
    auto* channel = static_cast<StreamChannel*>(object->HwStreamExtension);
    KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    ULONG infoBytes = 0;
    if (n >= device->streamCount || n >= kStreamCount || channel == nullptr || format == nullptr ||
        VideoInfoOf(format, &infoBytes) == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* videoFormat = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(format);

    // Taken before anything else so that a failure has nothing to undo.
    KS_VIDEOINFOHEADER* formatCopy = CopyVideoInfo(format);
    if (formatCopy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    channel->virtualStill = n == kStillStream && device->multiplexed != 0 ? 1 : 0;
    channel->streamNumber = static_cast<UCHAR>(n);
    channel->direct = static_cast<UCHAR>((device->options >> n) & 1);
    AcquireLock(&device->callLock);
    // Checked where opens and closes are serialised.
    NTSTATUS status = STATUS_SUCCESS;
    if (device->openCount[n] != 0 ||
        (channel->virtualStill != 0 && !StillMayOpen(device, videoFormat))) {
        status = STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status)) {
        status = InitializeChannel(device, channel, videoFormat);
    }
    if (NT_SUCCESS(status)) {
        status = StartStreamResources(device, channel, videoFormat);
        if (!NT_SUCCESS(status)) {
            FreeRawBuffers(channel);
        }
    }
    if (NT_SUCCESS(status)) {
        channel->formatCopy = formatCopy;
        PublishChannel(device, n, channel);
        device->openCount[n] += 1;
    }
    ReleaseLock(&device->callLock);
    if (!NT_SUCCESS(status)) {
        ExFreePool(formatCopy);
        return STATUS_INVALID_PARAMETER;
    }

    // The camera's entries stay in front of the framework's.
    using AnyRoutine = void (*)();
    channel->cameraDataHook =
        reinterpret_cast<CameraStreamHook>(reinterpret_cast<AnyRoutine>(object->ReceiveDataPacket));
    channel->cameraControlHook = reinterpret_cast<CameraStreamHook>(
        reinterpret_cast<AnyRoutine>(object->ReceiveControlPacket));
    object->ReceiveDataPacket = HandleStreamData;
    object->ReceiveControlPacket = HandleStreamControl;
    SharedStore(channel->state, KSSTATE_STOP);
    object->HwClockObject = HW_CLOCK_OBJECT{};
    object->Dma = FALSE;
    object->Pio = TRUE;
    object->StreamHeaderMediaSpecific = kFrameInfoBytes;
    return STATUS_SUCCESS;
}

void ReleaseChannelBuffers(StreamChannel* channel) {
    FreeRawBuffers(channel);
}

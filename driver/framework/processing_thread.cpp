// The frame queue and the device's processing thread: finished raw frames wait in frameQueue, and
// one thread per device turns each into its client's picture at passive level, so that the packet
// walk never waits for decoding.
#include <cstring>

#include "driver/framework/stream_channel.h"

namespace {

constexpr KPRIORITY kProcessingPriority = 16;

// The client's picture from the raw frame: the camera's processing, or the raw bytes as they came
// while the camera has none.
NTSTATUS ProduceFrame(FrameworkDevice* device, StreamChannel* channel, ReadRequest* read,
                      ULONG* bytes) {
    KSSTREAM_HEADER* header = read->srb->CommandData.DataBufferArray;
    *bytes = read->rawBytes;
    if (channel->direct != 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (device->callbacks.ProcessRawFrame != nullptr) {
        AcquireLock(&device->frameLock);
        status = device->callbacks.ProcessRawFrame(
            device->busDevice, CameraOf(device), &read->frameContext, header->Data,
            header->FrameExtent, read->rawBuffer, channel->rawFrameSize, read->packetCount, bytes,
            read->rawBytes, read->streamNumber);
        ReleaseLock(&device->frameLock);
    } else {
        if (*bytes > header->FrameExtent) {
            *bytes = header->FrameExtent;
        }
        if (*bytes != 0) {
            std::memcpy(header->Data, read->rawBuffer, *bytes);
        }
    }
    // A client buffer never reports more than it holds.
    if (*bytes > header->FrameExtent) {
        *bytes = header->FrameExtent;
    }
    return status;
}

// A waiting still read large enough for a picture of `bytes`, taken off the still stream's queue.
ReadRequest* TakeStillRead(FrameworkDevice* device, ULONG bytes, StreamChannel** stillChannel) {
    ReadRequest* taken = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&device->packetLock, &irql);
    StreamChannel* still = ChannelSlot(device, 1);
    if (still != nullptr && SharedLoad(still->started) != 0 && SharedLoad(still->streaming) != 0) {
        LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&still->readQueue, &still->readQueueLock);
        if (entry != nullptr) {
            ReadRequest* read = ReadOfLink(entry);
            if (read->srb->CommandData.DataBufferArray->FrameExtent >= bytes) {
                taken = read;
                *stillChannel = still;
            } else {
                // Too small for this picture: it keeps its place for a smaller one.
                ExInterlockedInsertHeadList(&still->readQueue, entry, &still->readQueueLock);
            }
        }
    }
    KeReleaseSpinLock(&device->packetLock, irql);
    return taken;
}

void ProcessFrame(FrameworkDevice* device, ReadRequest* read) {
    StreamChannel* channel = read->channel;
    KSSTREAM_HEADER* header = read->srb->CommandData.DataBufferArray;
    header->OptionsFlags = 0;
    NTSTATUS status = STATUS_CANCELLED;
    ULONG bytes = 0;
    if (read->dropped == 0) {
        status = ProduceFrame(device, channel, read, &bytes);
    }

    ReadRequest* stillRead = nullptr;
    StreamChannel* still = nullptr;
    if (read->isStill != 0) {
        if ((device->options & kOptionButtonEvents) != 0 &&
            SharedLoad(device->buttonEventsEnabled) != 0) {
            StreamClassDeviceNotification(SignalMultipleDeviceEvents, device,
                                          const_cast<GUID*>(&KSEVENTSETID_VIDCAPTOSTI), ULONG{0});
        }
        // Only a picture is worth a still read; a failed frame leaves the read waiting.
        if (NT_SUCCESS(status) && bytes != 0) {
            stillRead = TakeStillRead(device, bytes, &still);
        }
    }
    if (stillRead != nullptr) {
        std::memcpy(stillRead->srb->CommandData.DataBufferArray->Data, header->Data, bytes);
        stillRead->channel = still;
    }
    CompleteRead(channel, read, status, bytes);
    if (stillRead != nullptr) {
        CompleteRead(still, stillRead, status, bytes);
    }
}

void CancelFrameQueue(FrameworkDevice* device) {
    while (LIST_ENTRY* entry =
               ExInterlockedRemoveHeadList(&device->frameQueue, &device->frameQueueLock)) {
        ReadRequest* read = ReadOfLink(entry);
        CompleteRead(read->channel, read, STATUS_CANCELLED, 0);
    }
}

void ProcessingThread(PVOID context) {
    auto* device = static_cast<FrameworkDevice*>(context);
    for (;;) {
        KeWaitForSingleObject(&device->frameSemaphore, Executive, KernelMode, FALSE, nullptr);
        if (SharedLoad(device->stopThread) != 0) {
            CancelFrameQueue(device);
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        LIST_ENTRY* entry =
            ExInterlockedRemoveHeadList(&device->frameQueue, &device->frameQueueLock);
        if (entry != nullptr) {
            ProcessFrame(device, ReadOfLink(entry));
        }
    }
}

}  // namespace

void QueueFrame(StreamChannel* channel, ReadRequest* read, UCHAR isStill) {
    FrameworkDevice* device = channel->device;
    read->channel = channel;
    read->isStill = isStill;
    read->frameNumber = channel->frameCounter;
    read->streamNumber = channel->streamNumber;
    ExInterlockedInsertTailList(&device->frameQueue, &read->link, &device->frameQueueLock);
    KeReleaseSemaphore(&device->frameSemaphore, 16, 1, FALSE);
}

NTSTATUS CallCapture(FrameworkDevice* device, StartCaptureRoutine routine, ULONG n) {
    if (routine == nullptr) {
        return STATUS_SUCCESS;
    }
    // A reset, a power change or a close may stop or restart capture while a frame is under way:
    // the frame first ends with the capture state it began with.
    AcquireLock(&device->frameLock);
    const NTSTATUS status = routine(device->busDevice, CameraOf(device), n);
    ReleaseLock(&device->frameLock);
    return status;
}

NTSTATUS StartProcessingThread(FrameworkDevice* device) {
    SharedStore(device->stopThread, UCHAR{0});
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           ProcessingThread, device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID thread = nullptr;
    status =
        ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        // The thread runs but cannot be waited for: end it through its own queue and let it go.
        SharedStore(device->stopThread, UCHAR{1});
        KeReleaseSemaphore(&device->frameSemaphore, 16, 1, FALSE);
        return status;
    }
    KeSetPriorityThread(static_cast<PKTHREAD>(thread), kProcessingPriority);
    device->threadObject = thread;
    return STATUS_SUCCESS;
}

void StopProcessingThread(FrameworkDevice* device) {
    if (device->threadObject == nullptr) {
        return;
    }
    SharedStore(device->stopThread, UCHAR{1});
    KeReleaseSemaphore(&device->frameSemaphore, 16, 1, FALSE);
    // Waited for on every system: the thread reads the device's queues until its very end.
    KeWaitForSingleObject(device->threadObject, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(device->threadObject);
    device->threadObject = nullptr;
}

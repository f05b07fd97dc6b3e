// Data requests of an open stream: reads wait in the stream's read queue, each with a raw buffer
// for the frame it will receive, given back when the read ends. Nothing here waits.
#include "driver/framework/driver_globals.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"

namespace {

constexpr ULONG kVideoReadTimeout = 9;     // seconds
constexpr ULONG kStillReadTimeout = 4100;  // seconds

ULONG ImageSize(StreamChannel* channel) {
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    const ULONG size =
        channel->formatCopy != nullptr ? channel->formatCopy->bmiHeader.biSizeImage : 0;
    KeReleaseSpinLock(&channel->channelLock, irql);
    return size;
}

// A buffer stays with its read until the read completes: the frame in it may wait for the
// processing thread long after the read left the queue. So the turn passes over a busy buffer,
// and a read that finds all five busy fails as a failed allocation would (a client that keeps to
// the allocator framing's five frames never meets that).
UCHAR* TakePreallocatedRawBuffer(StreamChannel* channel) {
    for (ULONG tried = 0; tried < kRawBufferCount; ++tried) {
        const ULONG index = (SharedAdd(channel->rawBufferNext, ULONG{1}) - 1) % kRawBufferCount;
        const ULONG bit = ULONG{1} << index;
        if ((std::atomic_ref<ULONG>(channel->rawBuffersBusy)
                 .fetch_or(bit, std::memory_order_acq_rel) &
             bit) == 0) {
            return channel->rawBuffers[index];
        }
    }
    return nullptr;
}

void ReturnPreallocatedRawBuffer(StreamChannel* channel, const UCHAR* buffer) {
    for (ULONG index = 0; index < kRawBufferCount; ++index) {
        if (channel->rawBuffers[index] == buffer) {
            SharedAnd(channel->rawBuffersBusy, ~(ULONG{1} << index));
            return;
        }
    }
}

NTSTATUS QueueRead(StreamChannel* channel, ReadRequest* read, KSSTREAM_HEADER* header) {
    if (channel->rawFrameSize == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    read->rawBufferSize = channel->rawFrameSize;
    read->frameBytesAvailable = channel->rawFrameSize;
    if (channel->direct != 0) {
        // The client's buffer receives the packets as they come.
        if (ImageSize(channel) < channel->rawFrameSize ||
            header->FrameExtent < channel->rawFrameSize) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        read->rawBuffer = static_cast<UCHAR*>(header->Data);
    } else {
        read->rawBuffer =
            OldestSystem()
                ? TakePreallocatedRawBuffer(channel)
                : static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, channel->rawFrameSize));
        if (read->rawBuffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExInterlockedInsertTailList(&channel->readQueue, &read->link, &channel->readQueueLock);
    return STATUS_SUCCESS;
}

void ReadData(StreamChannel* channel, HW_STREAM_REQUEST_BLOCK* srb) {
    FrameworkDevice* device = channel->device;
    KSSTREAM_HEADER* header = srb->CommandData.DataBufferArray;
    if (SharedLoad(channel->state) == KSSTATE_STOP) {
        header->DataUsed = 0;
        CompleteStreamRequest(srb, STATUS_SUCCESS);  // no data while stopped
        return;
    }
    if (DeviceRemoved(device)) {
        header->DataUsed = 0;
        CompleteStreamRequest(srb, STATUS_CANCELLED);
        return;
    }
    ReadRequest* read = ReadOf(srb);
    read->signature = kReadSignature;
    read->srb = srb;
    read->irp = srb->Irp;
    read->streamNumber = channel->streamNumber;
    read->channel = channel;
    read->rawBuffer = nullptr;
    read->dropped = 0;
    read->isStill = 0;
    if (channel->streamNumber == kVideoStream) {
        if (header->FrameExtent < ImageSize(channel)) {
            DbgPrint("resource not enough\n");
            header->DataUsed = 0;
            CompleteStreamRequest(srb, STATUS_INSUFFICIENT_RESOURCES);
            return;
        }
        srb->TimeoutCounter = srb->TimeoutOriginal = kVideoReadTimeout;
    } else {
        srb->TimeoutCounter = srb->TimeoutOriginal = kStillReadTimeout;
    }
    const NTSTATUS status = QueueRead(channel, read, header);
    if (!NT_SUCCESS(status)) {
        header->DataUsed = 0;
        CompleteStreamRequest(srb, status);
    }
}

}  // namespace

void ReleaseRawBuffer(StreamChannel* channel, ReadRequest* read) {
    if (read->rawBuffer != nullptr && channel->direct == 0) {
        if (OldestSystem()) {
            ReturnPreallocatedRawBuffer(channel, read->rawBuffer);
        } else {
            ExFreePool(read->rawBuffer);
        }
    }
    read->rawBuffer = nullptr;
}

void HandleStreamData(HW_STREAM_REQUEST_BLOCK* srb) {
    StreamChannel* channel = ChannelOf(srb);
    if (channel->cameraDataHook != nullptr) {
        BOOLEAN handled = FALSE;
        channel->cameraDataHook(srb, CameraOf(channel->device), &handled);
        if (handled != FALSE) {
            return;
        }
    }
    switch (srb->Command) {
        case SRB_READ_DATA:
            ReadData(channel, srb);
            return;
        case SRB_WRITE_DATA:
            // Only a still stream with a bulk OUT pipe takes writes; this camera has none.
        default:
            CompleteStreamRequest(srb, STATUS_NOT_IMPLEMENTED);
            return;
    }
}

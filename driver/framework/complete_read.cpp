// Ending stream requests: a read with its picture, time stamps and frame counters, a read the
// client cancels, and the time-out routine that keeps reads waiting.
#include "driver/framework/driver_globals.h"
#include "driver/framework/stream_channel.h"

namespace {

KS_FRAME_INFO* FrameInfoOf(KSSTREAM_HEADER* header) {
    if (header->Size < sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
        return nullptr;
    }
    return reinterpret_cast<KS_FRAME_INFO*>(header + 1);
}

LONGLONG StreamTime(StreamChannel* channel, HANDLE clock, HW_STREAM_REQUEST_BLOCK* srb) {
    HW_TIME_CONTEXT time{};
    time.HwDeviceExtension = channel->device;
    time.HwStreamObject = srb->StreamObject;
    time.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock, &time);
    return static_cast<LONGLONG>(time.Time);
}

// Presentation time and frame counters of a delivered video frame, under channelLock.
LONGLONG StampFrame(StreamChannel* channel, ReadRequest* read, LONGLONG time, LONGLONG duration) {
    if (read->frameNumber != 1 && time <= channel->lastTimestamp) {
        time = channel->lastTimestamp + duration;  // the clock stood still: one frame later
    }
    channel->lastTimestamp = time;
    LONGLONG dropped = 0;
    if (duration > 0 && time >= duration) {
        dropped = time / duration - static_cast<LONGLONG>(read->frameNumber);
        if (dropped < 0) {
            dropped = 0;
        }
    }
    channel->frameInfo.DropCount = dropped;
    channel->frameInfo.PictureNumber = static_cast<LONGLONG>(read->frameNumber) + dropped;
    return time;
}

}  // namespace

void CompleteStreamRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void CompleteRead(StreamChannel* channel, ReadRequest* read, NTSTATUS status, ULONG bytes) {
    HW_STREAM_REQUEST_BLOCK* srb = read->srb;
    KSSTREAM_HEADER* header = srb->CommandData.DataBufferArray;
    const bool video = channel->streamNumber == 0;
    KS_FRAME_INFO* info = video ? FrameInfoOf(header) : nullptr;
    const HANDLE clock = video ? SharedLoad(channel->masterClock) : nullptr;
    const bool timed = clock != nullptr && status != STATUS_CANCELLED;
    // The clock is read outside the lock: the stream class may take its own locks for it.
    const LONGLONG clockTime = timed ? StreamTime(channel, clock, srb) : 0;

    header->DataUsed = bytes;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    KIRQL irql;
    KeAcquireSpinLock(&channel->channelLock, &irql);
    const LONGLONG duration =
        channel->formatCopy != nullptr ? channel->formatCopy->AvgTimePerFrame : 0;
    header->Duration = duration;
    if (info != nullptr) {
        channel->frameInfo.ExtendedHeaderSize = info->ExtendedHeaderSize;
    }
    LONGLONG time = timed ? StampFrame(channel, read, clockTime, duration) : 0;
    if (bytes == 0) {
        time = 0;
    }
    header->PresentationTime.Time = time;
    if (header->OptionsFlags == 0) {
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    }
    constexpr ULONG kTimeFlags =
        KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    if (clock != nullptr) {
        header->OptionsFlags |= kTimeFlags;
    } else {
        header->OptionsFlags &= ~kTimeFlags;
    }
    if (info != nullptr) {
        *info = channel->frameInfo;
    }
    KeReleaseSpinLock(&channel->channelLock, irql);

    ReleaseRawBuffer(channel, read);
    CompleteStreamRequest(srb, status);
}

void CancelQueuedReads(StreamChannel* channel) {
    while (LIST_ENTRY* entry =
               ExInterlockedRemoveHeadList(&channel->readQueue, &channel->readQueueLock)) {
        ReadRequest* read = ReadOfLink(entry);
        CompleteRead(channel, read, STATUS_CANCELLED, 0);
    }
}

void CancelRequest(HW_STREAM_REQUEST_BLOCK* srb) {
    if (srb->StreamObject == nullptr || srb->Command != SRB_READ_DATA) {
        return;  // only reads wait in the driver
    }
    StreamChannel* channel = ChannelOf(srb);
    FrameworkDevice* device = channel->device;
    ReadRequest* read = ReadOf(srb);
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&device->packetLock, &irql);
    if (channel->currentRead == read) {
        channel->currentRead = nullptr;
        found = true;
    } else {
        KeAcquireSpinLockAtDpcLevel(&channel->readQueueLock);
        for (LIST_ENTRY* entry = channel->readQueue.Flink; entry != &channel->readQueue;
             entry = entry->Flink) {
            if (entry == &read->link) {
                RemoveEntryList(entry);
                found = true;
                break;
            }
        }
        KeReleaseSpinLockFromDpcLevel(&channel->readQueueLock);
    }
    KeReleaseSpinLock(&device->packetLock, irql);
    // Not found: the frame is queued or being processed, and completes there.
    if (found) {
        ReleaseRawBuffer(channel, read);
        srb->CommandData.DataBufferArray->DataUsed = 0;
        CompleteStreamRequest(srb, STATUS_CANCELLED);
    }
}

void RequestTimeout(HW_STREAM_REQUEST_BLOCK* srb) {
    // Reads never fail by time-out: a camera may simply not send for a while.
    srb->TimeoutCounter = srb->TimeoutOriginal;
}

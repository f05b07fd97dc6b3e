// The walk over the packets of a completed transfer: the camera says where frames begin and which
// bytes are payload, and the payload goes into the raw buffer of the read that receives the frame.
// Runs in the completion routine at DISPATCH_LEVEL under the device's packetLock.
#include <cstring>

#include "driver/framework/stream_channel.h"

namespace {

// The read a stream is filling, and the channel it belongs to.
struct Target {
    ReadRequest* read;
    StreamChannel* owner;
};

void CopyPayload(ReadRequest* read, const UCHAR* payload, ULONG bytes) {
    if (bytes == 0 || read->filled + bytes > read->rawBufferSize) {
        return;  // dropped whole; the camera counts only what fits, and its frame check marks it
    }
    std::memcpy(read->rawBuffer + read->filled, payload, bytes);
    read->filled += bytes;
    read->rawBytes += bytes;
    read->packetCount += 1;
}

// Hands the finished frame of `target` on and clears its stream's currentRead.
void FinishFrame(StreamChannel* video, StreamChannel* still, const Target& target) {
    ReadRequest* read = target.read;
    read->frameNumber32 = static_cast<ULONG>(video->frameCounter);
    target.owner->currentRead = nullptr;
    if (video->stillFramePending != 0) {
        video->stillFramePending = 0;
        // A frame the camera flagged as a still: the video read gets it and the processing
        // thread copies it into a waiting still read. A still read flagged so is itself the copy.
        QueueFrame(target.owner, read, target.owner == video ? 1 : 0);
    } else if (target.owner == video) {
        QueueFrame(video, read, 0);
    } else if (read->dropped != 0) {
        // A damaged still is not delivered: the read waits for the next still.
        read->dropped = 0;
        ExInterlockedInsertHeadList(&still->readQueue, &read->link, &still->readQueueLock);
    } else {
        QueueFrame(still, read, 0);
    }
}

// Makes the head of `channel`'s read queue its currentRead for a frame that starts now.
ReadRequest* BeginFrame(FrameworkDevice* device, StreamChannel* channel) {
    LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&channel->readQueue, &channel->readQueueLock);
    if (entry == nullptr) {
        channel->currentRead = nullptr;
        return nullptr;
    }
    ReadRequest* read = ReadOfLink(entry);
    channel->currentRead = read;
    read->filled = 0;
    read->packetCount = 0;
    read->rawBytes = 0;
    read->dropped = 0;
    read->frameBytesAvailable = read->rawBufferSize;
    if (device->callbacks.NewFrame != nullptr) {
        device->callbacks.NewFrame(CameraOf(device), &read->frameContext, channel->streamNumber,
                                   &read->frameBytesAvailable);
    }
    return read;
}

}  // namespace

void WalkPackets(IsoTransfer* transfer) {
    StreamChannel* video = transfer->channel;
    FrameworkDevice* device = transfer->device;
    CameraContext* camera = CameraOf(device);
    _URB_ISOCH_TRANSFER& data = transfer->dataUrb->UrbIsochronousTransfer;
    const bool sync = transfer->syncIrp != NoSyncIrp();
    const ULONG packets =
        data.NumberOfPackets < kPacketsPerTransfer ? data.NumberOfPackets : kPacketsPerTransfer;

    KeAcquireSpinLockAtDpcLevel(&device->packetLock);
    StreamChannel* still = ChannelSlot(device, 1);
    if (still == video) {
        still = nullptr;
    }
    for (ULONG i = 0; i < packets; ++i) {
        transfer->packetFlags = 0;
        transfer->dataOffset = 0;
        transfer->frameIsNew = FALSE;
        Target target{video->currentRead, video};
        if (still != nullptr && still->currentRead != nullptr) {
            target = Target{still->currentRead, still};
        }

        USBD_ISO_PACKET_DESCRIPTOR* packet = &data.IsoPacket[i];
        UCHAR* bytes = transfer->dataBuffer + packet->Offset;
        ULONG n = 0;
        if (device->callbacks.ProcessPacket != nullptr) {
            n = device->callbacks.ProcessPacket(
                device->busDevice, camera,
                target.read != nullptr ? &target.read->frameContext : nullptr,
                sync ? &transfer->syncUrb->UrbIsochronousTransfer.IsoPacket[i] : nullptr,
                sync ? transfer->syncBuffer + i : nullptr, packet, bytes, &transfer->frameIsNew,
                &transfer->packetFlags, &transfer->dataOffset);
        }
        // Never copy from outside the bytes the packet really carries.
        const ULONG length = packet->Length;
        if (transfer->dataOffset > length) {
            n = 0;
        } else if (n > length - transfer->dataOffset) {
            n = length - transfer->dataOffset;
        }
        const UCHAR* payload = bytes + transfer->dataOffset;

        const ULONG flags = transfer->packetFlags;
        if ((flags & kPacketFrameIsStill) != 0) {
            video->stillFramePending = 1;
        }
        if ((flags & kPacketDropFrame) != 0 && target.read != nullptr) {
            target.read->dropped = 1;
        }
        if (transfer->frameIsNew == FALSE) {
            if (target.read != nullptr) {
                CopyPayload(target.read, payload, n);
            }
            continue;
        }

        if ((flags & kPacketNextIsStill) == 0) {
            if (video->skipFirstCount != 0) {
                video->skipFirstCount = 0;
            } else {
                video->frameCounter += 1;
            }
        }
        if (target.read != nullptr) {
            FinishFrame(video, still, target);
        }
        StreamChannel* next = (flags & kPacketNextIsStill) != 0 ? still : video;
        if (next == nullptr) {
            continue;  // a still announced with no still stream open: its bytes are dropped
        }
        if (ReadRequest* read = BeginFrame(device, next)) {
            CopyPayload(read, payload, n);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&device->packetLock);
}

/*
 * Builds a device's video stream without a port or threads and drives it by hand. The constructor
 * wires a stream channel, one isochronous transfer whose URB lives in an 8-byte aligned buffer,
 * and a set of reads waiting on the channel's queue. It also publishes the channel in the device's
 * first channel slot until destruction. Complete copies the caller's packet descriptors into that
 * URB and walks them at DISPATCH_LEVEL. It then drains the device's frame queue on the calling
 * thread, processing each finished read into the one picture buffer and putting the read back on
 * the channel queue.
 */
#include "tools/host/frame_path_rig.h"

#include <algorithm>
#include <cstring>

namespace host {

FramePathRig::FramePathRig(FrameworkDevice* device, ULONG rawFrameBytes, ULONG pictureBytes,
                           std::size_t reads)
    : device_(device),
      urb_((kIsoUrbSize + 7) / 8),
      reads_(reads),
      raw_(reads, std::vector<UCHAR>(rawFrameBytes)),
      picture_(pictureBytes) {
    channel_.signature = kChannelSignature;
    channel_.device = device;
    channel_.streamNumber = 0;
    channel_.rawFrameSize = rawFrameBytes;
    channel_.skipFirstCount = 1;
    InitializeListHead(&channel_.readQueue);
    KeInitializeSpinLock(&channel_.readQueueLock);
    // The destructor clears this slot again through device_, so the device must outlive the rig.
    SharedStore(device->channels[0], &channel_);

    transfer_.signature = kTransferSignature;
    transfer_.device = device;
    transfer_.channel = &channel_;
    transfer_.syncIrp = NoSyncIrp();
    transfer_.dataUrb = reinterpret_cast<URB*>(urb_.data());

    // Every read starts on the channel's read queue, each with its own raw buffer from raw_ of
    // rawFrameBytes.
    for (std::size_t i = 0; i < reads; ++i) {
        ReadRequest& read = reads_[i];
        read.signature = kReadSignature;
        read.rawBuffer = raw_[i].data();
        read.rawBufferSize = rawFrameBytes;
        Requeue(&read);
    }
}

FramePathRig::~FramePathRig() {
    SharedStore(device_->channels[0], static_cast<StreamChannel*>(nullptr));
}

std::vector<FramePathRig::Delivered> FramePathRig::Complete(
    UCHAR* data, std::span<const USBD_ISO_PACKET_DESCRIPTOR> packets) {
    _URB_ISOCH_TRANSFER& urb = transfer_.dataUrb->UrbIsochronousTransfer;
    // Packets beyond kPacketsPerTransfer are ignored, so the copy never writes more descriptors
    // than that.
    const std::size_t count = std::min<std::size_t>(packets.size(), kPacketsPerTransfer);
    urb.NumberOfPackets = static_cast<ULONG>(count);
    std::memcpy(urb.IsoPacket, packets.data(), count * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    transfer_.dataBuffer = data;
    KIRQL old;
    // WalkPackets runs at DISPATCH_LEVEL as a completion routine would; the level is lowered again
    // before any frame is processed.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    WalkPackets(&transfer_);
    KeLowerIrql(old);

    std::vector<Delivered> delivered;
    // Takes finished frames in queue order until the device's frame queue is empty.
    while (LIST_ENTRY* entry =
               ExInterlockedRemoveHeadList(&device_->frameQueue, &device_->frameQueueLock)) {
        // The count QueueFrame gave the processing thread.
        LARGE_INTEGER noWait{};
        // With a zero timeout the wait never blocks; it consumes the count so the semaphore stays
        // in step with the drained queue.
        KeWaitForSingleObject(&device_->frameSemaphore, Executive, KernelMode, FALSE, &noWait);
        ReadRequest* read = ReadOfLink(entry);
        ULONG bytes = read->rawBytes;
        // Every frame is processed into the same picture_, so each delivery overwrites the
        // previous one and Picture() shows only the last.
        const NTSTATUS status = device_->callbacks.ProcessRawFrame(
            device_->busDevice, CameraOf(device_), &read->frameContext, picture_.data(),
            static_cast<ULONG>(picture_.size()), read->rawBuffer, channel_.rawFrameSize,
            read->packetCount, &bytes, read->rawBytes, read->streamNumber);
        delivered.push_back({status, bytes});
        // Putting the read back lets a later Complete fill it again.
        Requeue(read);
    }
    return delivered;
}

void FramePathRig::Requeue(ReadRequest* read) {
    // The insertion takes the channel's read-queue spin lock.
    ExInterlockedInsertTailList(&channel_.readQueue, &read->link, &channel_.readQueueLock);
}

}  // namespace host

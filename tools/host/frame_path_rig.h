// The video stream of a device without a port and without threads: a stream channel with reads
// waiting and one isochronous transfer. A benchmark or a fuzz target hands it completed transfers;
// it walks their packets as the completion routine does and turns each finished frame into the
// client's picture as the processing thread does, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/framework/stream_channel.h"

namespace host {

class FramePathRig {
  public:
    // Puts the channel into `device`'s video slot (it must be empty) with `reads` reads of
    // `rawFrameBytes` waiting; pictures are `pictureBytes` long.
    FramePathRig(FrameworkDevice* device, ULONG rawFrameBytes, ULONG pictureBytes,
                 std::size_t reads = 3);
    ~FramePathRig();
    FramePathRig(const FramePathRig&) = delete;
    FramePathRig& operator=(const FramePathRig&) = delete;

    // What ProcessRawFrame made of one finished frame.
    struct Delivered {
        NTSTATUS status;
        ULONG bytes;
    };

    // Walks one completed transfer whose packets lie in `data` (packets.size() up to
    // kPacketsPerTransfer), then processes every frame it finished, in order, into the picture;
    // each read goes back to the queue afterwards.
    std::vector<Delivered> Complete(UCHAR* data,
                                    std::span<const USBD_ISO_PACKET_DESCRIPTOR> packets);

    std::span<const UCHAR> Picture() const { return picture_; }

  private:
    void Requeue(ReadRequest* read);

    FrameworkDevice* device_;
    StreamChannel channel_{};
    IsoTransfer transfer_{};
    std::vector<std::uint64_t> urb_;  // 8-byte aligned room for the URB
    std::vector<ReadRequest> reads_;
    std::vector<std::vector<UCHAR>> raw_;
    std::vector<UCHAR> picture_;
};

}  // namespace host

// A simulated camera streaming on alternate setting 2, and a host that receives its frames.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sim/packet_recorder.h"
#include "tests/sim/camera_fixture.h"
#include "tests/sim/packet_walk.h"

namespace simtest {

// Transfers the stream tests send before they give up waiting for frames. In fast pacing each
// takes a moment; the camera needs a few to get its first frames ready.
constexpr int kTransferBudget = 20000;

class CameraStream : public CameraFixture {
  protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
        ASSERT_EQ(client_->SelectSetting(2), STATUS_SUCCESS);
    }

    // A 32-packet transfer on the video pipe.
    std::vector<std::uint8_t> Transfer(std::vector<std::uint8_t>& buffer, ULONG flags,
                                       ULONG startFrame) {
        const ULONG packets = 32;
        const ULONG packetSize = client_->Interface().Pipes[0].MaximumPacketSize;
        buffer.assign(std::size_t{packets} * packetSize, 0xEE);
        std::vector<std::uint8_t> storage(GET_ISO_URB_SIZE(33));
        _URB_ISOCH_TRANSFER& iso = reinterpret_cast<URB*>(storage.data())->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(storage.size());
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = client_->Interface().Pipes[0].PipeHandle;
        iso.TransferFlags = flags;
        iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
        iso.TransferBuffer = buffer.data();
        iso.StartFrame = startFrame;
        iso.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            iso.IsoPacket[i].Offset = i * packetSize;
        }
        return storage;
    }

    // One transfer as soon as possible; its packets are appended to `packets`. Returns the URB
    // status.
    USBD_STATUS Receive(std::vector<sim::RecordedPacket>& packets) {
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint8_t> storage =
            Transfer(buffer, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
        auto* urb = reinterpret_cast<URB*>(storage.data());
        EXPECT_NE(usbtest::SubmitUrb(pdo_, urb), STATUS_PENDING);
        const _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
        for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
            const std::uint8_t* at = buffer.data() + iso.IsoPacket[i].Offset;
            packets.push_back({iso.IsoPacket[i].Status,
                               std::vector<std::uint8_t>(at, at + iso.IsoPacket[i].Length)});
        }
        return iso.Hdr.Status;
    }

    // Receives until `count` frames have come with their status packets.
    std::vector<SeenFrame> ReceiveFrames(std::size_t count) {
        std::vector<sim::RecordedPacket> packets;
        for (int i = 0; i < kTransferBudget; ++i) {
            if (i > 0) {
                // Spares the bus thousands of empty transfers while the first frames render.
                camera_->Stream().WaitForFrame();
            }
            Receive(packets);
            std::vector<SeenFrame> frames = WalkPackets(packets);
            std::erase_if(frames, [](const SeenFrame& frame) { return frame.status.empty(); });
            if (frames.size() >= count) {
                return frames;
            }
        }
        ADD_FAILURE() << "no " << count << " frames within " << kTransferBudget << " transfers";
        return {};
    }
};

}  // namespace simtest

#include <gtest/gtest.h>

#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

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
};

TEST_F(CameraStream, WithoutAPictureThePacketsAreEmpty) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> storage =
        Transfer(buffer, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    auto* urb = reinterpret_cast<URB*>(storage.data());
    ASSERT_EQ(usbtest::SubmitUrb(pdo_, urb), STATUS_SUCCESS);
    const _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    EXPECT_EQ(iso.Hdr.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(iso.ErrorCount, 0u);
    EXPECT_EQ(iso.TransferBufferLength, 0u);
    for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
        EXPECT_EQ(iso.IsoPacket[i].Length, 0u);
        EXPECT_EQ(iso.IsoPacket[i].Status, USBD_STATUS_SUCCESS);
    }
}

TEST_F(CameraStream, AbortEndsTheTransfersInFlight) {
    std::vector<std::uint8_t> firstBuffer;
    std::vector<std::uint8_t> secondBuffer;
    const ULONG start = bus_->CurrentFrame() + 500;
    std::vector<std::uint8_t> first = Transfer(firstBuffer, USBD_TRANSFER_DIRECTION_IN, start);
    std::vector<std::uint8_t> second =
        Transfer(secondBuffer, USBD_TRANSFER_DIRECTION_IN, start + 32);
    usbtest::BusRequest firstRequest(pdo_);
    usbtest::BusRequest secondRequest(pdo_);
    EXPECT_EQ(firstRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, first.data()), STATUS_PENDING);
    EXPECT_EQ(secondRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, second.data()), STATUS_PENDING);

    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = client_->Interface().Pipes[0].PipeHandle;
    EXPECT_EQ(usbtest::SubmitUrb(pdo_, &abort), STATUS_SUCCESS);
    EXPECT_EQ(firstRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(secondRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(reinterpret_cast<URB*>(first.data())->UrbHeader.Status, USBD_STATUS_CANCELED);
}

}  // namespace
}  // namespace simtest

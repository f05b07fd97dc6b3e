/*
 * Drives isochronous IN transfers through the fake bus and checks their scheduling, completion and
 * refusal. Each test builds an IsoTransfer, a URB over its own buffer with one packet per frame of
 * the video pipe. It submits the URB through BusRequest (Send, then Wait) or through SubmitUrb,
 * which returns the final status. It then checks the URB's header and packet fields against what
 * the FakeDevice recorded. The fixture configures the device and selects setting 1 before every
 * test, because setting 0 gives the isochronous endpoint a packet size of 0. Further tests cover
 * waiting transfers ended by abort, cancel, re-selection and detach, and the bus's pacing that
 * counts consumed frames.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "tests/platform/usb/bus_fixture.h"

namespace usbtest {
namespace {

// An isochronous URB with its buffer, one packet per frame of the video endpoint.
struct IsoTransfer {
    // Sizes storage with GET_ISO_URB_SIZE for `packets` packets and fills the data with 0xEE, so
    // bytes the bus never writes stay visible. Packet i starts at i * packetSize: 4 packets of 256
    // bytes take offsets 0, 256, 512 and 768 of a 1024-byte buffer.
    IsoTransfer(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG packetSize, ULONG flags,
                ULONG startFrame)
        : storage(GET_ISO_URB_SIZE(packets)), data(std::size_t{packets} * packetSize, 0xEE) {
        // The header length is the size of the whole storage, so it bounds how many packet records
        // the URB really holds; MorePacketsThanTheUrbHolds raises NumberOfPackets past that bound.
        _URB_ISOCH_TRANSFER& iso = urb()->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(storage.size());
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe;
        iso.TransferFlags = flags;
        iso.TransferBufferLength = static_cast<ULONG>(data.size());
        // The URB points into data's heap block, so data must not be resized while the transfer is
        // in flight.
        iso.TransferBuffer = data.data();
        // Only explicit starts use this value; ASAP transfers pass 0, and the bus writes the frame
        // it chose back into this field.
        iso.StartFrame = startFrame;
        iso.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            iso.IsoPacket[i].Offset = i * packetSize;
        }
    }
    URB* urb() { return reinterpret_cast<URB*>(storage.data()); }
    _URB_ISOCH_TRANSFER& iso() { return urb()->UrbIsochronousTransfer; }

    std::vector<std::uint8_t> storage;
    std::vector<std::uint8_t> data;
};

// Direction IN with an explicit StartFrame; kAsap adds the ASAP flag, so the bus picks the frame
// itself.
constexpr ULONG kIn = USBD_TRANSFER_DIRECTION_IN;
constexpr ULONG kAsap = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;

class IsoTest : public BusFixture {
  protected:
    void SetUp() override {
        BusFixture::SetUp();
        Configure();
        // Every test starts with the pipe handles of setting 1 in Interface().
        ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    }
    // Pipes[0] is the isochronous IN endpoint and Pipes[1] the bulk OUT one. The handle is read on
    // each call because selecting a setting rewrites Interface().
    USBD_PIPE_HANDLE VideoPipe() { return client_->Interface().Pipes[0].PipeHandle; }
    // Packets are kIsoPacketSize bytes, the packet size the fake device gives the endpoint in
    // setting 1.
    IsoTransfer Transfer(ULONG packets, ULONG flags, ULONG startFrame) {
        return IsoTransfer(VideoPipe(), packets, kIsoPacketSize, flags, startFrame);
    }
};

// How far ahead explicit start frames are placed: far enough that a busy machine (a sanitizer
// build, a parallel test run) cannot let the frame pass before the bus sees the transfer.
constexpr ULONG kLeadFrames = 100;

// Eight packets placed 100 frames ahead. Packet i must come from frame start + i, have
// PacketLength's length and begin with the frame's low byte; frame 1000, for example, gives a
// first byte of 232.
TEST_F(IsoTest, PacketsComeFromTheFramesOfTheTransfer) {
    const ULONG start = bus_->CurrentFrame() + kLeadFrames;
    IsoTransfer transfer = Transfer(8, kIn, start);
    BusRequest request(pdo_);
    // Even an accepted transfer returns STATUS_PENDING and completes later, so Wait is needed
    // before the URB is read.
    EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb()), STATUS_PENDING);
    ASSERT_EQ(request.Wait(), STATUS_SUCCESS);
    // Real-time pacing: the transfer is back only once its last frame has passed.
    EXPECT_GE(bus_->CurrentFrame(), start + 8);

    _URB_ISOCH_TRANSFER& iso = transfer.iso();
    EXPECT_EQ(iso.Hdr.Status, USBD_STATUS_SUCCESS);
    // An explicit start frame comes back unchanged.
    EXPECT_EQ(iso.StartFrame, start);
    EXPECT_EQ(iso.ErrorCount, 0u);
    const std::vector<SeenPacket> packets = device_->Packets();
    ASSERT_EQ(packets.size(), 8u);
    ULONG total = 0;
    for (ULONG i = 0; i < 8; ++i) {
        const ULONG frame = start + i;
        EXPECT_EQ(packets[i].endpoint, kIsoEndpoint);
        // The device records 64-bit frames and the URB carries 32-bit ones, so only the low 32
        // bits are compared.
        EXPECT_EQ(static_cast<ULONG>(packets[i].frame), frame);
        EXPECT_EQ(packets[i].capacity, kIsoPacketSize);
        const ULONG length = FakeDevice::PacketLength(frame, kIsoPacketSize);
        EXPECT_EQ(iso.IsoPacket[i].Length, length);
        EXPECT_EQ(iso.IsoPacket[i].Status, USBD_STATUS_SUCCESS);
        // The first byte of each packet is read at its fixed slot, i * kIsoPacketSize, and not
        // after the previous packet's length: a short packet does not shift the next one.
        EXPECT_EQ(transfer.data[std::size_t{i} * kIsoPacketSize], static_cast<std::uint8_t>(frame));
        total += length;
    }
    // The bus rewrites TransferBufferLength with the sum of the packet lengths, so it no longer
    // holds the 2048-byte buffer size.
    EXPECT_EQ(iso.TransferBufferLength, total);
}

// An ASAP transfer queued behind an explicit one follows it directly: the first takes frames start
// to start+3, the second start+4 to start+7.
TEST_F(IsoTest, AsapContinuesRightAfterThePreviousTransfer) {
    const ULONG start = bus_->CurrentFrame() + kLeadFrames;
    IsoTransfer first = Transfer(4, kIn, start);
    IsoTransfer second = Transfer(4, kAsap, 0);
    BusRequest firstRequest(pdo_);
    BusRequest secondRequest(pdo_);
    firstRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, first.urb());
    secondRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, second.urb());
    // This is checked right after Send, before either request completes, so the bus must assign
    // the ASAP frame when the transfer is submitted.
    EXPECT_EQ(second.iso().StartFrame, start + 4);
    EXPECT_EQ(firstRequest.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(secondRequest.Wait(), STATUS_SUCCESS);
    const std::vector<SeenPacket> packets = device_->Packets();
    ASSERT_EQ(packets.size(), 8u);
    // Both transfers together give 8 packets in frame order, with no gap between them.
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<ULONG>(packets[i].frame), start + i);
    }
}

// With nothing queued, an ASAP start falls after the frame read before submitting and no later
// than the frame at completion.
TEST_F(IsoTest, AsapOnAnIdlePipeStartsAtTheNextFrame) {
    const ULONG before = bus_->CurrentFrame();
    IsoTransfer transfer = Transfer(2, kAsap, 0);
    BusRequest request(pdo_);
    request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb());
    EXPECT_EQ(request.Wait(), STATUS_SUCCESS);
    // Checked only after Wait, because the frame is known once the bus has scheduled the transfer.
    EXPECT_GT(transfer.iso().StartFrame, before);
    EXPECT_LE(transfer.iso().StartFrame, bus_->CurrentFrame());
}

TEST_F(IsoTest, StartFramesOutsideTheWindowAreRefused) {
    const ULONG now = bus_->CurrentFrame();
    // now - 1 has already passed, and now + 5000 lies beyond how far ahead the bus accepts a
    // start; leads of kLeadFrames and 900 are accepted in other tests.
    for (ULONG start : {now - 1, now + 5000}) {
        IsoTransfer transfer = Transfer(4, kIn, start);
        BusRequest request(pdo_);
        // Refusals complete from the bus thread too.
        EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb()), STATUS_PENDING);
        EXPECT_EQ(request.Wait(), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(transfer.iso().Hdr.Status, USBD_STATUS_BAD_START_FRAME);
    }
    EXPECT_TRUE(device_->Packets().empty());
    // The counter rises once per refused transfer, to 2 after both starts.
    EXPECT_EQ(bus_->BadStartFrames(), 2u);
}

// Each case starts from a valid transfer and breaks one field of it.
struct BadTransferCase {
    const char* name;
    // `damage` also receives the interface information, so a case can swap in another pipe's
    // handle.
    void (*damage)(IsoTransfer& transfer, const USBD_INTERFACE_INFORMATION& interface);
};

class BadTransferTest : public IsoTest, public ::testing::WithParamInterface<BadTransferCase> {};

TEST_P(BadTransferTest, IsRefusedAsInvalid) {
    // The transfer is built valid, ASAP with 4 packets, so only the damage can make the bus refuse
    // it.
    IsoTransfer transfer = Transfer(4, kAsap, 0);
    GetParam().damage(transfer, client_->Interface());
    BusRequest request(pdo_);
    EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb()), STATUS_PENDING);
    EXPECT_EQ(request.Wait(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transfer.iso().Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
    // A refused transfer never reaches the device.
    EXPECT_TRUE(device_->Packets().empty());
}

// PacketOutsideTheBuffer puts packet 3 at 5000, past the 1024-byte buffer. PacketsOutOfOrder moves
// packet 2 to 100, before packet 1 at 256. MorePacketsThanTheUrbHolds claims 5 packets in a URB
// sized for 4.
const BadTransferCase kBadTransfers[] = {
    {"NoPipe", [](IsoTransfer& transfer, const auto&) { transfer.iso().PipeHandle = nullptr; }},
    {"BulkPipe",
     [](IsoTransfer& transfer, const auto& interface) {
         // A real handle of the bulk OUT endpoint: valid as a pipe, but not isochronous.
         transfer.iso().PipeHandle = interface.Pipes[1].PipeHandle;
     }},
    {"OutDirection",
     [](IsoTransfer& transfer, const auto&) {
         // Dropping USBD_TRANSFER_DIRECTION_IN keeps ASAP but makes the request an OUT transfer on
         // an IN pipe.
         transfer.iso().TransferFlags = USBD_START_ISO_TRANSFER_ASAP;
     }},
    {"NoPackets", [](IsoTransfer& transfer, const auto&) { transfer.iso().NumberOfPackets = 0; }},
    {"MorePacketsThanTheUrbHolds",
     [](IsoTransfer& transfer, const auto&) { transfer.iso().NumberOfPackets = 5; }},
    {"PacketOutsideTheBuffer",
     [](IsoTransfer& transfer, const auto&) { transfer.iso().IsoPacket[3].Offset = 5000; }},
    {"PacketsOutOfOrder",
     [](IsoTransfer& transfer, const auto&) { transfer.iso().IsoPacket[2].Offset = 100; }},
    {"NoBuffer",
     [](IsoTransfer& transfer, const auto&) { transfer.iso().TransferBuffer = nullptr; }},
};

// One test instance per entry of kBadTransfers.
INSTANTIATE_TEST_SUITE_P(Iso, BadTransferTest, ::testing::ValuesIn(kBadTransfers), CaseName());

// After setting 0 is selected again, the same pipe slot has a packet size of 0, so any isochronous
// transfer on it is invalid.
TEST_F(IsoTest, TheZeroBandwidthSettingCarriesNoTransfers) {
    ASSERT_EQ(client_->SelectSetting(0), STATUS_SUCCESS);
    IsoTransfer transfer = Transfer(2, kAsap, 0);
    EXPECT_EQ(SubmitUrb(pdo_, transfer.urb()), STATUS_INVALID_PARAMETER);
}

TEST_F(IsoTest, AbortEndsWaitingTransfersBeforeItCompletes) {
    // A start 900 frames ahead keeps both transfers waiting until the abort runs, and is still
    // inside the accepted window.
    const ULONG start = bus_->CurrentFrame() + 900;
    IsoTransfer first = Transfer(4, kIn, start);
    IsoTransfer second = Transfer(4, kAsap, 0);
    BusRequest firstRequest(pdo_);
    BusRequest secondRequest(pdo_);
    firstRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, first.urb());
    secondRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, second.urb());
    // Both IRPs must be queued on the bus before the abort, or the test would not show that abort
    // ends waiting transfers.
    EXPECT_EQ(bus_->PendingIrps(pdo_), 2u);

    // The abort URB is built by hand on the stack; its header length is the size of the
    // pipe-request variant, not sizeof(URB).
    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = VideoPipe();
    EXPECT_EQ(SubmitUrb(pdo_, &abort), STATUS_SUCCESS);
    // Completed() is checked before Wait: by the time the abort itself returns, both transfers
    // have already ended.
    EXPECT_TRUE(firstRequest.Completed());
    EXPECT_TRUE(secondRequest.Completed());
    EXPECT_EQ(firstRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(secondRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(first.iso().Hdr.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(second.iso().Hdr.Status, USBD_STATUS_CANCELED);
    // Neither aborted transfer sent a packet to the device.
    EXPECT_TRUE(device_->Packets().empty());

    // The pipe is idle again: an explicit start frame is accepted anywhere in the window.
    IsoTransfer after = Transfer(2, kIn, bus_->CurrentFrame() + kLeadFrames);
    EXPECT_EQ(SubmitUrb(pdo_, after.urb()), STATUS_SUCCESS);
}

TEST_F(IsoTest, CancelledTransferEndsAlone) {
    const ULONG start = bus_->CurrentFrame() + 900;
    IsoTransfer first = Transfer(4, kIn, start);
    BusRequest request(pdo_);
    request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, first.urb());
    // IoCancelIrp must find the waiting IRP cancellable and return TRUE.
    EXPECT_TRUE(IoCancelIrp(request.irp()));
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(first.iso().Hdr.Status, USBD_STATUS_CANCELED);
    // The cancelled IRP leaves no entry in the bus's queue for this device.
    EXPECT_EQ(bus_->PendingIrps(pdo_), 0u);
}

TEST_F(IsoTest, SelectingASettingEndsTransfersOfItsOldPipes) {
    IsoTransfer transfer = Transfer(4, kIn, bus_->CurrentFrame() + 900);
    BusRequest request(pdo_);
    request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb());
    // Selecting setting 1 again, the one already in use, still ends transfers queued on the pipes
    // it replaces.
    ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(transfer.iso().Hdr.Status, USBD_STATUS_CANCELED);
}

TEST_F(IsoTest, DetachEndsWaitingTransfers) {
    IsoTransfer transfer = Transfer(4, kIn, bus_->CurrentFrame() + 900);
    BusRequest request(pdo_);
    request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, transfer.urb());
    bus_->Detach(pdo_);
    // Detach completes with codes different from abort and cancel: STATUS_DEVICE_NOT_CONNECTED for
    // the IRP and USBD_STATUS_DEVICE_GONE in the URB.
    EXPECT_EQ(request.Wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(transfer.iso().Hdr.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(IsoTest, ATransferWithoutAnyGoodPacketFails) {
    // Every packet of every transfer now ends with this status.
    device_->SetPacketStatus(USBD_STATUS_DEV_NOT_RESPONDING);
    IsoTransfer transfer = Transfer(3, kAsap, 0);
    EXPECT_EQ(SubmitUrb(pdo_, transfer.urb()), STATUS_UNSUCCESSFUL);
    // With all 3 packets failed, the header gets the isochronous failure status and the IRP
    // STATUS_UNSUCCESSFUL; each packet keeps the device's own status, and ErrorCount counts all 3.
    EXPECT_EQ(transfer.iso().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_EQ(transfer.iso().ErrorCount, 3u);
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(transfer.iso().IsoPacket[i].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    }
}

TEST_F(IsoTest, FastPacingCountsTheFramesConsumedAndNotTheClock) {
    // In this mode the frame counter moves with each packet served rather than with the clock, so
    // a start 1000 frames ahead completes at once. The counter stops at the last frame consumed,
    // start+7, not start+8.
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    const ULONG start = bus_->CurrentFrame() + 1000;
    IsoTransfer first = Transfer(8, kIn, start);
    EXPECT_EQ(SubmitUrb(pdo_, first.urb()), STATUS_SUCCESS);
    EXPECT_EQ(bus_->CurrentFrame(), start + 7);
    EXPECT_EQ(device_->Packets().size(), 8u);

    // The host takes its time: the counter stays, so the transfer that follows on at the next
    // frame, scheduled explicitly as a stream's first transfers are, is not late.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bus_->CurrentFrame(), start + 7);
    // A start directly after the last consumed frame, start+8, is still ahead of the counter and
    // is accepted.
    IsoTransfer second = Transfer(8, kIn, start + 8);
    EXPECT_EQ(SubmitUrb(pdo_, second.urb()), STATUS_SUCCESS);
    EXPECT_EQ(second.iso().StartFrame, start + 8);

    // The ASAP transfer continues after the second transfer's last frame, start+15, so it starts
    // at start+16, and its 8 packets end at start+23.
    IsoTransfer next = Transfer(8, kAsap, 0);
    EXPECT_EQ(SubmitUrb(pdo_, next.urb()), STATUS_SUCCESS);
    EXPECT_EQ(next.iso().StartFrame, start + 16);
    EXPECT_EQ(static_cast<ULONG>(device_->Packets().back().frame), start + 23);
    // A frame already consumed is gone.
    IsoTransfer late = Transfer(8, kIn, start + 20);
    // start+20 falls inside frames already consumed (up to start+23), so it is refused as a bad
    // start frame.
    EXPECT_FALSE(NT_SUCCESS(SubmitUrb(pdo_, late.urb())));
    EXPECT_EQ(late.iso().Hdr.Status, USBD_STATUS_BAD_START_FRAME);

    // Back in real time the counter goes on from there.
    bus_->SetIsoPacing(usb::IsoPacing::RealTime);
    EXPECT_GE(bus_->CurrentFrame(), start + 23);
}

TEST_F(IsoTest, FastPacingHoldsALoneTransferForAStreamStartsLead) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    // A stream starts with transfers scheduled back to back, 10 frames ahead, and resubmits each
    // one ASAP as it completes. Run at once, the first one's resubmission would take the frames
    // meant for the second before the host had queued it, and the second would be refused.
    const ULONG start = bus_->CurrentFrame() + 10;
    // Interrupt time counts in 100-ns units; it is read before submitting so the test can measure
    // how long the lone transfer was held.
    const ULONGLONG submitted = KeQueryInterruptTime();
    IsoTransfer first = Transfer(8, kIn, start);
    EXPECT_EQ(SubmitUrb(pdo_, first.urb()), STATUS_SUCCESS);
    // A 10-frame lead holds the transfer for at least 10 ms, about one frame per millisecond,
    // before it runs.
    EXPECT_GE(KeQueryInterruptTime() - submitted, 10u * 10000u);  // 10 ms, in 100-ns units

    // With one queued behind it, neither waits for the other: both run, in frame order.
    IsoTransfer second = Transfer(8, kIn, start + 8);
    IsoTransfer third = Transfer(8, kIn, start + 16);
    BusRequest secondRequest(pdo_);
    BusRequest thirdRequest(pdo_);
    secondRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, second.urb());
    thirdRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, third.urb());
    EXPECT_EQ(secondRequest.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(thirdRequest.Wait(), STATUS_SUCCESS);
    ASSERT_EQ(device_->Packets().size(), 24u);
    EXPECT_EQ(static_cast<ULONG>(device_->Packets().back().frame), start + 23);
    EXPECT_EQ(bus_->BadStartFrames(), 0u);
}

}  // namespace
}  // namespace usbtest

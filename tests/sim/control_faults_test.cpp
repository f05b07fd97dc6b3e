/*
 * Checks the fault injection of the simulated camera. Timed-out control requests stay pending
 * until they are cancelled, injected stalls fail a counted number of following requests, and a
 * camera that never answers is not enumerated. Each counted fault affects only the next requests,
 * and a time-out takes a request before a stall does.
 */
#include <gtest/gtest.h>

#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

using sim::ControlOutcome;

class CameraFaults : public CameraFixture {
  protected:
    // Starts a register read that the test ends itself.
    void StartRead(usbtest::BusRequest& request, URB& urb, std::uint8_t& value) {
        // A one-byte IN vendor request that reads register 0x06 into value, sent through a
        // BusRequest so the test keeps the IRP and can cancel it.
        UsbBuildVendorRequest(
            &urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
            USBD_TRANSFER_DIRECTION_IN, 0, 0, 0, 0x06, &value, nullptr, 1, nullptr);
        // The send must come back pending; completion is left to the test.
        EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    }
};

TEST_F(CameraFaults, ATimedOutRequestStaysPendingUntilCancelled) {
    camera_->TimeOutControls(1);
    URB urb{};
    std::uint8_t value = 0;
    usbtest::BusRequest request(pdo_);
    StartRead(request, urb, value);
    // Waiting for the bus to go idle rules out a completion that is still in flight.
    bus_->WaitIdle();
    EXPECT_FALSE(request.Completed());

    EXPECT_TRUE(IoCancelIrp(request.irp()));
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    // Cancelling sets both the IRP status and the URB's USBD status.
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    ASSERT_EQ(camera_->Trace().size(), 1u);
    EXPECT_EQ(camera_->Trace()[0].outcome, ControlOutcome::Unanswered);

    // Only one request was to time out.
    ASSERT_EQ(ReadRegister(0x06, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x08);
}

TEST_F(CameraFaults, AllRequestsTimeOutUntilCleared) {
    camera_->TimeOutAllControls();
    URB firstUrb{};
    URB secondUrb{};
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    usbtest::BusRequest firstRequest(pdo_);
    usbtest::BusRequest secondRequest(pdo_);
    StartRead(firstRequest, firstUrb, first);
    StartRead(secondRequest, secondUrb, second);
    bus_->WaitIdle();
    // Both held requests count as pending IRPs on this PDO.
    EXPECT_EQ(bus_->PendingIrps(pdo_), 2u);

    camera_->ClearControlFaults();
    std::uint8_t value = 0;
    EXPECT_EQ(ReadRegister(0x06, &value), STATUS_SUCCESS);
    // Clearing the fault does not answer what was lost.
    EXPECT_EQ(bus_->PendingIrps(pdo_), 2u);
    // Only cancelling completes them, so that each Wait returns.
    IoCancelIrp(firstRequest.irp());
    IoCancelIrp(secondRequest.irp());
    EXPECT_EQ(firstRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(secondRequest.Wait(), STATUS_CANCELLED);
}

TEST_F(CameraFaults, AnInjectedStallFailsTheNextRequestsOnly) {
    camera_->StallControls(2);
    EXPECT_EQ(WriteRegister(0x13, 0x0C), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WriteBlock({0x13, 0x0C}), STATUS_UNSUCCESSFUL);
    // Neither the single write nor the block write reached the register.
    EXPECT_EQ(camera_->PeekRegister(0x13), 0x00);
    EXPECT_EQ(WriteRegister(0x13, 0x0C), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekRegister(0x13), 0x0C);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].outcome, ControlOutcome::Stalled);
    EXPECT_EQ(trace[1].outcome, ControlOutcome::Stalled);
    EXPECT_EQ(trace[2].outcome, ControlOutcome::Accepted);
}

TEST_F(CameraFaults, TimeOutsWinOverStalls) {
    camera_->StallControls(1);
    // Both faults are armed for one request; the time-out takes the first request, and the stall
    // is left for the next read.
    camera_->TimeOutControls(1);
    URB urb{};
    std::uint8_t value = 0;
    usbtest::BusRequest request(pdo_);
    StartRead(request, urb, value);
    bus_->WaitIdle();
    EXPECT_FALSE(request.Completed());
    IoCancelIrp(request.irp());
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(ReadRegister(0x06, &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ReadRegister(0x06, &value), STATUS_SUCCESS);
}

TEST_F(CameraFaults, ACameraThatDoesNotAnswerIsNotEnumerated) {
    // The fixture's camera is unplugged first, and a separate bus and camera are used so that
    // Attach itself can be checked.
    Unplug();
    usb::Bus bus;
    auto camera = std::make_shared<sim::Camera>();
    camera->TimeOutAllControls();
    // Attach returns null when the camera does not answer enumeration.
    EXPECT_EQ(bus.Attach(camera), nullptr);
}

TEST_F(CameraFaults, TheTraceCanBeCleared) {
    std::uint8_t value = 0;
    ASSERT_EQ(ReadRegister(0x07, &value), STATUS_SUCCESS);
    EXPECT_EQ(camera_->Trace().size(), 1u);
    camera_->ClearTrace();
    EXPECT_TRUE(camera_->Trace().empty());
}

}  // namespace
}  // namespace simtest

/*
 * Exercises the bus driver the way a client driver would: each test sends requests to the
 * fixture's physical device object pdo_ through BusRequest or SubmitUrb. It then checks what the
 * bus returned and what the FakeDevice device_ recorded in its control log. Device answers are
 * steered by queuing ControlResult values with Script before a request, and Forget empties the log
 * so later counts see only new traffic. Parameterised suites cover vendor setup-packet encoding,
 * completion modes crossed with device answers, unanswered requests that must be cancelled, and
 * refused alternate settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/usb/bus_fixture.h"

namespace usbtest {
namespace {

using usb::ControlCompletion;
using usb::ControlResult;

// Adds nothing to BusFixture; it only gives the plain tests their suite name.
class BusTest : public BusFixture {};

TEST_F(BusTest, AttachNamesThePhysicalDeviceObjectAfterTheDevice) {
    ASSERT_NE(pdo_->DeviceNode, nullptr);
    EXPECT_EQ(pdo_->DriverObject, bus_->DriverObject());
    EXPECT_EQ(pdo_->DeviceNode->hardwareId, "USB\\VID_1234&PID_5678");
    EXPECT_EQ(pdo_->DeviceNode->instanceId, "USB\\VID_1234&PID_5678\\5&1F2E3D4C&0&1");
    EXPECT_EQ(pdo_->DeviceNode->driverKeyName, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
    // The bus must clear DO_DEVICE_INITIALIZING before handing the object out.
    EXPECT_EQ(pdo_->Flags & DO_DEVICE_INITIALIZING, 0u);

    // A second attach on the same bus gets the next instance suffix (&1 becomes &2) and the next
    // driver-key index (0000 becomes 0001); it is removed again before the test ends.
    DEVICE_OBJECT* second = bus_->Attach(std::make_shared<FakeDevice>());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->DeviceNode->instanceId, "USB\\VID_1234&PID_5678\\5&1F2E3D4C&0&2");
    EXPECT_EQ(second->DeviceNode->driverKeyName, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001");
    bus_->Remove(second);
}

TEST_F(BusTest, AttachReadsTheDeviceDescriptorAndFailsWithoutIt) {
    auto silent = std::make_shared<FakeDevice>();
    // The scripted Silent answer leaves the first control transfer unanswered, and Attach must
    // then return null.
    silent->Script(ControlResult::Silent());
    EXPECT_EQ(bus_->Attach(silent), nullptr);
    const std::vector<SeenControl> seen = silent->Controls();
    ASSERT_EQ(seen.size(), 1u);
    // Exactly one transfer was seen, the standard GET_DESCRIPTOR for the device descriptor: type 1
    // in the high byte of wValue, 18 bytes asked for.
    EXPECT_EQ(seen[0].setup, (usb::SetupPacket{0x80, 6, 0x0100, 0, 18}));
}

TEST_F(BusTest, AttachFailsCleanlyWhenThePoolIsExhausted) {
    const ULONG64 before = kernel::pool::OutstandingTotal().blocks;
    // Failing the next pool allocation makes the attach stop part-way; the outstanding block count
    // then equals the count taken before, so every block the attach had already taken was freed.
    kernel::pool::FailAllocation(1);
    EXPECT_EQ(bus_->Attach(std::make_shared<FakeDevice>()), nullptr);
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, before);
    // The device already attached still answers.
    EXPECT_EQ(ReadDescriptor(pdo_, 1, 18).size(), 18u);
}

TEST_F(BusTest, DescriptorRequestIsAStandardGetDescriptor) {
    const std::vector<std::uint8_t> whole = FakeDevice::Configuration();
    NTSTATUS status = STATUS_PENDING;
    // Type 2 with a 16-byte buffer: FakeDevice::Serve copies min(59, 16, 16) = 16 bytes of the
    // 59-byte configuration descriptor.
    const std::vector<std::uint8_t> head = ReadDescriptor(pdo_, 2, 16, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(head, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 16));
    // A buffer larger than the descriptor reports the bytes the device returned.
    EXPECT_EQ(ReadDescriptor(pdo_, 2, 255, &status), whole);

    const std::vector<SeenControl> seen = device_->Controls();
    ASSERT_EQ(seen.size(), 2u);
    // wLength in each setup packet is the caller's buffer length, not the descriptor's size.
    EXPECT_EQ(seen[0].setup, (usb::SetupPacket{0x80, 6, 0x0200, 0, 16}));
    EXPECT_EQ(seen[1].setup, (usb::SetupPacket{0x80, 6, 0x0200, 0, 255}));
}

TEST_F(BusTest, DescriptorIndexAndLanguageTravelInValueAndIndex) {
    std::uint8_t buffer[8] = {};
    URB urb{};
    // Type 3 with index 2 travels as wValue 0x0302 (type in the high byte, index in the low), and
    // the language id 0x0409 goes to wIndex unchanged.
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), 3, 2, 0x0409,
                                 buffer, nullptr, sizeof(buffer), nullptr);
    EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_UNSUCCESSFUL);  // the device has no strings
    // Serve stalls every descriptor type except 1 and 2, and the bus reports a stall as
    // STATUS_UNSUCCESSFUL with USBD_STATUS_STALL_PID in the URB header.
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
    ASSERT_EQ(device_->Controls().size(), 1u);
    EXPECT_EQ(device_->Controls()[0].setup, (usb::SetupPacket{0x80, 6, 0x0302, 0x0409, 8}));
}

// One vendor-request case: function picks the recipient, flags the direction, reservedBits are
// ORed into bmRequestType, and expectedRequestType is the byte the device must see.
struct VendorCase {
    const char* name;
    USHORT function;
    ULONG flags;
    UCHAR reservedBits;
    UCHAR request;
    USHORT value;
    USHORT index;
    std::vector<std::uint8_t> data;  // OUT: sent; IN: buffer size only
    UCHAR expectedRequestType;
};

class VendorTest : public BusFixture, public ::testing::WithParamInterface<VendorCase> {};

TEST_P(VendorTest, SetupPacketAndDataStageAreWhatTheUrbSays) {
    const VendorCase& c = GetParam();
    // Every IN case is answered from this two-byte reply, whatever its buffer size.
    device_->SetVendorReply({0xAB, 0xCD});
    // The buffer is a copy, so c.data stays intact as the expected OUT payload; IN cases fill it
    // with 0xEE so bytes the device did not write can be told apart.
    std::vector<std::uint8_t> buffer = c.data;
    const bool in = (c.flags & USBD_TRANSFER_DIRECTION_IN) != 0;
    URB urb{};
    UsbBuildVendorRequest(&urb, c.function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), c.flags,
                          c.reservedBits, c.request, c.value, c.index,
                          buffer.empty() ? nullptr : buffer.data(), nullptr,
                          static_cast<ULONG>(buffer.size()), nullptr);
    ASSERT_EQ(SubmitUrb(pdo_, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);

    const std::vector<SeenControl> seen = device_->Controls();
    ASSERT_EQ(seen.size(), 1u);
    // wLength equals the transfer buffer length, so WriteWithoutData with its null buffer expects
    // 0.
    EXPECT_EQ(seen[0].setup, (usb::SetupPacket{c.expectedRequestType, c.request, c.value, c.index,
                                               static_cast<std::uint16_t>(c.data.size())}));
    if (in) {
        // The device returns at most its two reply bytes; the rest of the buffer is untouched.
        const std::size_t returned = std::min<std::size_t>(c.data.size(), 2);
        // For ShortRead the 4-byte buffer gets min(4, 2) = 2 bytes, the URB's TransferBufferLength
        // is cut to 2 and the last two bytes stay 0xEE; ReadOneByte gets 1.
        EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, returned);
        const std::vector<std::uint8_t> reply = {0xAB, 0xCD};
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + returned, reply.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + returned, buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    } else {
        // An OUT data stage reaches the device byte for byte, and its length is reported back
        // unchanged.
        EXPECT_EQ(seen[0].data, c.data);
        EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, c.data.size());
    }
}

// bmRequestType is 0x40 for a host-to-device vendor request and 0xC0 with the IN bit; the
// interface recipient adds 1 (0xC1) and the endpoint recipient adds 2 (0x42); ReservedBitsAreKept
// expects 0x40 | 0x10 = 0x50.
INSTANTIATE_TEST_SUITE_P(
    Bus, VendorTest,
    ::testing::Values(
        VendorCase{"ReadOneByte",
                   URB_FUNCTION_VENDOR_DEVICE,
                   USBD_TRANSFER_DIRECTION_IN,
                   0,
                   0,
                   0,
                   0x0012,
                   {0xEE},
                   0xC0},
        VendorCase{"ShortRead",
                   URB_FUNCTION_VENDOR_DEVICE,
                   USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                   0,
                   0,
                   0,
                   0x0007,
                   {0xEE, 0xEE, 0xEE, 0xEE},
                   0xC0},
        VendorCase{"WriteWithoutData", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 0, 0, 0x5A13, {}, 0x40},
        VendorCase{"WriteBlock",
                   URB_FUNCTION_VENDOR_DEVICE,
                   0,
                   0,
                   0,
                   1,
                   0,
                   {0x07, 0x50, 0x0D, 0x60, 0x0E, 0x80},
                   0x40},
        VendorCase{"InterfaceRecipient",
                   URB_FUNCTION_VENDOR_INTERFACE,
                   USBD_TRANSFER_DIRECTION_IN,
                   0,
                   3,
                   0x1234,
                   0x0001,
                   {0xEE, 0xEE},
                   0xC1},
        VendorCase{
            "EndpointRecipient", URB_FUNCTION_VENDOR_ENDPOINT, 0, 0, 9, 0, 0x0081, {1}, 0x42},
        VendorCase{"ReservedBitsAreKept", URB_FUNCTION_VENDOR_DEVICE, 0, 0x10, 0, 0, 0, {}, 0x50}),
    CaseName());

// status is the IRP's expected final status and usbdStatus the URB header status the bus must set.
struct OutcomeCase {
    const char* name;
    ControlCompletion completion;
    ControlResult answer;
    NTSTATUS status;
    USBD_STATUS usbdStatus;
};

class OutcomeTest : public BusFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, CompletionFollowsTheModeAndTheAnswer) {
    const OutcomeCase& c = GetParam();
    // With Immediate the bus finishes inside the dispatch call, so Send returns the final status;
    // with Asynchronous it returns STATUS_PENDING and completes later.
    bus_->SetControlCompletion(c.completion);
    device_->Script(c.answer);
    std::uint8_t value = 0;
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_IN,
                          0, 0, 0, 0x12, &value, nullptr, 1, nullptr);
    BusRequest request(pdo_);
    const NTSTATUS returned = request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
    if (c.completion == ControlCompletion::Immediate) {
        EXPECT_EQ(returned, c.status);
        EXPECT_TRUE(request.Completed());
    } else {
        EXPECT_EQ(returned, STATUS_PENDING);
    }
    EXPECT_EQ(request.Wait(), c.status);
    EXPECT_EQ(urb.UrbHeader.Status, c.usbdStatus);
    // PendingReturned must be TRUE exactly when the dispatch returned STATUS_PENDING, which checks
    // both modes against each other.
    EXPECT_EQ(request.irp()->PendingReturned, returned == STATUS_PENDING ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, OutcomeTest,
    ::testing::Values(OutcomeCase{"AsyncSuccess", ControlCompletion::Asynchronous,
                                  ControlResult::Done(0), STATUS_SUCCESS, USBD_STATUS_SUCCESS},
                      OutcomeCase{"AsyncStall", ControlCompletion::Asynchronous,
                                  ControlResult::Stalled(), STATUS_UNSUCCESSFUL,
                                  USBD_STATUS_STALL_PID},
                      OutcomeCase{"ImmediateSuccess", ControlCompletion::Immediate,
                                  ControlResult::Done(0), STATUS_SUCCESS, USBD_STATUS_SUCCESS},
                      OutcomeCase{"ImmediateStall", ControlCompletion::Immediate,
                                  ControlResult::Stalled(), STATUS_UNSUCCESSFUL,
                                  USBD_STATUS_STALL_PID}),
    CaseName());

// The parameter is the completion mode; with a silent device both modes must leave the request
// pending.
class UnansweredTest : public BusFixture,
                       public ::testing::WithParamInterface<ControlCompletion> {};

TEST_P(UnansweredTest, StaysPendingUntilCancelled) {
    bus_->SetControlCompletion(GetParam());
    device_->Script(ControlResult::Silent());
    std::uint8_t value = 0;
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_IN,
                          0, 0, 0, 0x06, &value, nullptr, 1, nullptr);
    BusRequest request(pdo_);
    EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    // The checks follow WaitIdle so they look at the bus after it has finished handling the
    // device's silent answer.
    bus_->WaitIdle();
    EXPECT_FALSE(request.Completed());
    EXPECT_EQ(bus_->PendingIrps(pdo_), 1u);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_PENDING);

    // IoCancelIrp returns TRUE only when it finds a cancel routine, so the parked request must
    // have one armed; cancelling completes it with STATUS_CANCELLED and USBD_STATUS_CANCELED and
    // drops PendingIrps back to 0.
    EXPECT_TRUE(IoCancelIrp(request.irp()));
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(bus_->PendingIrps(pdo_), 0u);

    // The next request is answered again.
    EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_SUCCESS);
}

TEST_F(BusTest, CancelWhileTheDeviceIsAskedEndsTheUnansweredRequestOnce) {
    // IoCancelIrp finds no cancel routine while the bus works on the request; the bus must see
    // the cancel flag when it holds the unanswered request again and complete it itself.
    bus_->SetControlCompletion(ControlCompletion::Asynchronous);
    device_->Script(ControlResult::Silent());
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_IN,
                          0, 0, 0, 0x06, nullptr, nullptr, 0, nullptr);
    BusRequest request(pdo_);
    // Starts true so the final expectation also fails if the hook never ran.
    bool cancelled = true;
    // The hook runs inside FakeDevice::Control, while the bus is asking the device about this
    // request.
    device_->OnControl([&] { cancelled = IoCancelIrp(request.irp()) != FALSE; });
    EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    EXPECT_EQ(request.Wait(), STATUS_CANCELLED);
    // Cleared because the hook captures request by reference and must not fire on later transfers.
    device_->OnControl(nullptr);
    EXPECT_FALSE(cancelled) << "the bus left a cancel routine armed while it asked the device";
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(bus_->PendingIrps(pdo_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bus, UnansweredTest,
                         ::testing::Values(ControlCompletion::Asynchronous,
                                           ControlCompletion::Immediate));

TEST_F(BusTest, DetachEndsHeldRequestsAndRefusesNewOnes) {
    // The silent answer parks the first request so Detach has something to end.
    device_->Script(ControlResult::Silent());
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0, 0, 0x0113, nullptr,
                          nullptr, 0, nullptr);
    BusRequest held(pdo_);
    EXPECT_EQ(held.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    bus_->WaitIdle();

    // Detach completes the parked request with STATUS_DEVICE_NOT_CONNECTED and
    // USBD_STATUS_DEVICE_GONE.
    bus_->Detach(pdo_);
    EXPECT_EQ(held.Wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

    // With the log emptied, the final empty check proves that the request refused after detach
    // never reached the device.
    device_->Forget();
    BusRequest later(pdo_);
    // After detach a new URB is refused in the dispatch call itself, not left pending.
    EXPECT_EQ(later.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(later.Wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_TRUE(device_->Controls().empty());

    ULONG portStatus = 0;
    BusRequest status(pdo_);
    EXPECT_EQ(status.Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus),
              STATUS_DEVICE_NOT_CONNECTED);
    // Wait drains the completion even though the status came back at once, so the BusRequest
    // destructor finds the request done.
    status.Wait();

    // Plug and Play still reaches the device object after a surprise removal.
    BusRequest pnp(pdo_);
    pnp.Next().MajorFunction = IRP_MJ_PNP;
    // A PnP IRP carries its status in IoStatus.Status, so it is preset before Call.
    pnp.irp()->IoStatus.Status = STATUS_SUCCESS;
    EXPECT_EQ(pnp.Call(), STATUS_SUCCESS);
    pnp.Wait();
}

TEST_F(BusTest, PortStatusReportsAndEnableRestoresThePort) {
    auto portStatus = [this] {
        // Pre-filled with all bits set so a bus that writes nothing fails the comparison.
        ULONG value = 0xFFFFFFFF;
        BusRequest request(pdo_);
        EXPECT_EQ(request.Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &value), STATUS_SUCCESS);
        EXPECT_EQ(request.Wait(), STATUS_SUCCESS);
        return value;
    };
    EXPECT_EQ(portStatus(), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
    bus_->SetPortEnabled(pdo_, false);
    // Disabling the port clears only USBD_PORT_ENABLED; USBD_PORT_CONNECTED stays.
    EXPECT_EQ(portStatus(), USBD_PORT_CONNECTED);

    BusRequest enable(pdo_);
    // ENABLE_PORT takes no argument and turns the port back on.
    EXPECT_EQ(enable.Send(IOCTL_INTERNAL_USB_ENABLE_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(enable.Wait(), STATUS_SUCCESS);
    EXPECT_TRUE(bus_->IsPortEnabled(pdo_));
    EXPECT_EQ(portStatus(), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);

    BusRequest noBuffer(pdo_);
    // GET_PORT_STATUS without a place to write the result is an invalid parameter.
    EXPECT_EQ(noBuffer.Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, nullptr), STATUS_INVALID_PARAMETER);
    noBuffer.Wait();
}

TEST_F(BusTest, PnpKeepsItsStatusAndPowerIsRecorded) {
    // The bus completes PnP IRPs without touching their status, so both STATUS_NOT_SUPPORTED and
    // STATUS_SUCCESS come back as they were set.
    for (NTSTATUS carried : {STATUS_NOT_SUPPORTED, STATUS_SUCCESS}) {
        BusRequest pnp(pdo_);
        pnp.Next().MajorFunction = IRP_MJ_PNP;
        pnp.Next().MinorFunction = IRP_MN_QUERY_INTERFACE;
        pnp.irp()->IoStatus.Status = carried;
        EXPECT_EQ(pnp.Call(), carried);
        EXPECT_EQ(pnp.Wait(), carried);
    }
    // Before any power IRP the bus reports PowerDeviceUnspecified.
    EXPECT_EQ(bus_->LastDevicePowerState(pdo_), PowerDeviceUnspecified);
    // Going to D3 and back to D0 checks that each set-power IRP is recorded, not only the first.
    for (DEVICE_POWER_STATE state : {PowerDeviceD3, PowerDeviceD0}) {
        BusRequest power(pdo_);
        power.Next().MajorFunction = IRP_MJ_POWER;
        power.Next().MinorFunction = IRP_MN_SET_POWER;
        power.Next().Parameters.Power.Type = DevicePowerState;
        power.Next().Parameters.Power.State.DeviceState = state;
        EXPECT_EQ(power.Call(), STATUS_SUCCESS);
        EXPECT_EQ(power.Wait(), STATUS_SUCCESS);
        EXPECT_EQ(bus_->LastDevicePowerState(pdo_), state);
    }
}

TEST_F(BusTest, UnknownRequestsAreRefused) {
    BusRequest unknownIoctl(pdo_);
    // A control code the bus does not handle is refused with STATUS_INVALID_DEVICE_REQUEST.
    EXPECT_EQ(unknownIoctl.Send(0x00220007, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    unknownIoctl.Wait();

    BusRequest noUrb(pdo_);
    EXPECT_EQ(noUrb.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr), STATUS_INVALID_PARAMETER);
    noUrb.Wait();

    URB urb{};
    urb.UrbHeader.Length = sizeof(URB);
    // This bus rejects bulk and interrupt transfers with USBD_STATUS_INVALID_URB_FUNCTION.
    urb.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);

    // A data stage the bus cannot reach never goes on the wire.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0, 1, 0, nullptr,
                          nullptr, 4, nullptr);
    // Length 4 with neither a buffer nor an MDL must fail before any setup packet is sent.
    EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device_->Controls().empty());
}

TEST_F(BusTest, FrameNumberFollowsTheKernelClock) {
    kernel::clock::ScopedTimeScale fast(1000);
    auto frameNumber = [this] {
        URB urb{};
        urb.UrbHeader.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
        urb.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
        EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_SUCCESS);
        return urb.UrbGetCurrentFrameNumber.FrameNumber;
    };
    // Interrupt time counts 100 ns units, so dividing by 10000 gives milliseconds, one USB frame
    // each; the first frame number must lie between the values read before and after it.
    const ULONG before = static_cast<ULONG>(KeQueryInterruptTime() / 10000);
    const ULONG first = frameNumber();
    EXPECT_GE(first, before);
    EXPECT_LE(first, static_cast<ULONG>(KeQueryInterruptTime() / 10000));
    // Two milliseconds of real time are two seconds of kernel time at this scale.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ULONG second = frameNumber();
    EXPECT_GT(second, first);
    // The number reported to the client never runs ahead of the bus's own frame counter.
    EXPECT_LE(second, bus_->CurrentFrame());
}

TEST_F(BusTest, SelectConfigurationSendsSetConfigurationAndDescribesThePipes) {
    // A MaximumTransferSize set before selection must survive it, as checked below.
    client_->Interface().Pipes[0].MaximumTransferSize = 0x8000;
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    EXPECT_EQ(client_->SelectUrb()->UrbHeader.Status, USBD_STATUS_SUCCESS);

    const std::vector<SeenControl> seen = device_->Controls();
    ASSERT_EQ(seen.size(), 1u);
    // SET_CONFIGURATION is request 9 with wValue 1, the configuration value in byte 5 of
    // FakeDevice::Configuration.
    EXPECT_EQ(seen[0].setup, (usb::SetupPacket{0x00, 9, 1, 0, 0}));

    EXPECT_NE(client_->ConfigurationHandle(), nullptr);
    const USBD_INTERFACE_INFORMATION& info = client_->Interface();
    EXPECT_NE(info.InterfaceHandle, nullptr);
    EXPECT_EQ(info.Class, 0xFF);
    ASSERT_EQ(info.NumberOfPipes, 2u);
    EXPECT_EQ(info.Pipes[0].EndpointAddress, kIsoEndpoint);
    EXPECT_EQ(info.Pipes[0].PipeType, UsbdPipeTypeIsochronous);
    // Setting 0 declares a maximum packet size of 0 for its isochronous endpoint.
    EXPECT_EQ(info.Pipes[0].MaximumPacketSize, 0);
    EXPECT_EQ(info.Pipes[0].Interval, 1);
    EXPECT_EQ(info.Pipes[0].MaximumTransferSize, 0x8000u);  // the caller's choice stays
    EXPECT_EQ(info.Pipes[1].EndpointAddress, kBulkEndpoint);
    EXPECT_EQ(info.Pipes[1].PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(info.Pipes[1].MaximumPacketSize, 64);
    EXPECT_NE(info.Pipes[0].PipeHandle, nullptr);
    EXPECT_NE(info.Pipes[1].PipeHandle, nullptr);
    EXPECT_NE(info.Pipes[0].PipeHandle, info.Pipes[1].PipeHandle);
}

TEST_F(BusTest, SelectConfigurationWithAnotherSettingAlsoSelectsIt) {
    // With alternate setting 1, Configure sends SET_INTERFACE after SET_CONFIGURATION: interface
    // recipient 0x01, request 11, wValue 1 for the setting, wIndex 0 for the interface.
    client_->Interface().AlternateSetting = 1;
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    const std::vector<SeenControl> seen = device_->Controls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].setup, (usb::SetupPacket{0x01, 11, 1, 0, 0}));
    EXPECT_EQ(client_->Interface().Pipes[0].MaximumPacketSize, kIsoPacketSize);
}

TEST_F(BusTest, SelectInterfaceRefreshesThePipes) {
    Configure();
    const USBD_PIPE_HANDLE before = client_->Interface().Pipes[0].PipeHandle;
    // Forget after Configure leaves only SelectSetting's traffic in the log.
    device_->Forget();
    ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    const std::vector<SeenControl> seen = device_->Controls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].setup, (usb::SetupPacket{0x01, 11, 1, 0, 0}));
    EXPECT_EQ(client_->Interface().AlternateSetting, 1);
    EXPECT_EQ(client_->Interface().Pipes[0].MaximumPacketSize, kIsoPacketSize);
    // Selecting a setting hands out new pipe handles.
    EXPECT_NE(client_->Interface().Pipes[0].PipeHandle, before);
    // The class-specific descriptor between the endpoints is skipped.
    EXPECT_EQ(client_->Interface().Pipes[1].EndpointAddress, kBulkEndpoint);
}

struct RefusalCase {
    const char* name;
    ControlResult answer;
    NTSTATUS status;
    USBD_STATUS usbdStatus;
};

class RefusalTest : public BusFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ARefusedSettingLeavesTheInterfaceInformationAlone) {
    Configure();
    // Builds a select-interface URB for setting 1 in byte storage sized for its pipes.
    std::vector<std::uint8_t> storage =
        SelectInterfaceUrb(client_->ConfigurationHandle(), client_->Interface(), 1);
    auto* urb = reinterpret_cast<URB*>(storage.data());
    // Snapshots the interface information from its field to the end, the part the bus would
    // rewrite on success.
    const std::vector<std::uint8_t> before(
        storage.begin() + offsetof(_URB_SELECT_INTERFACE, Interface), storage.end());
    device_->Script(GetParam().answer);
    EXPECT_EQ(SubmitUrb(pdo_, urb), GetParam().status);
    EXPECT_EQ(urb->UrbHeader.Status, GetParam().usbdStatus);
    // A refused or stalled SET_INTERFACE must leave those bytes exactly as they were.
    EXPECT_EQ(std::vector<std::uint8_t>(
                  storage.begin() + offsetof(_URB_SELECT_INTERFACE, Interface), storage.end()),
              before);
}

// Refused maps to STATUS_INSUFFICIENT_RESOURCES with USBD_STATUS_NO_BANDWIDTH, and Stalled to
// STATUS_UNSUCCESSFUL with USBD_STATUS_STALL_PID.
INSTANTIATE_TEST_SUITE_P(Bus, RefusalTest,
                         ::testing::Values(RefusalCase{"NoBandwidth", ControlResult::Refused(),
                                                       STATUS_INSUFFICIENT_RESOURCES,
                                                       USBD_STATUS_NO_BANDWIDTH},
                                           RefusalCase{"Stall", ControlResult::Stalled(),
                                                       STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID}),
                         CaseName());

TEST_F(BusTest, MalformedSelectionsNeverReachTheDevice) {
    Configure();
    device_->Forget();

    std::vector<std::uint8_t> storage =
        SelectInterfaceUrb(client_->ConfigurationHandle(), client_->Interface(), 5);
    EXPECT_EQ(SubmitUrb(pdo_, reinterpret_cast<URB*>(storage.data())), STATUS_INVALID_PARAMETER);

    int otherConfiguration = 0;
    // The address of a local int is not a configuration handle the bus handed out.
    storage = SelectInterfaceUrb(&otherConfiguration, client_->Interface(), 1);
    EXPECT_EQ(SubmitUrb(pdo_, reinterpret_cast<URB*>(storage.data())), STATUS_INVALID_PARAMETER);

    // Too short for the pipes of the setting asked for.
    storage = SelectInterfaceUrb(client_->ConfigurationHandle(), client_->Interface(), 1);
    // Room for one pipe while setting 1 has two.
    reinterpret_cast<URB*>(storage.data())->UrbHeader.Length = GET_SELECT_INTERFACE_REQUEST_SIZE(1);
    EXPECT_EQ(SubmitUrb(pdo_, reinterpret_cast<URB*>(storage.data())), STATUS_INVALID_PARAMETER);

    std::vector<std::uint8_t> configuration = FakeDevice::Configuration();
    PoolPtr<URB> select = SelectConfigurationUrb(configuration);
    // Eight bytes past the Interface field cannot hold an interface entry.
    select->UrbHeader.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface) + 8;
    EXPECT_EQ(SubmitUrb(pdo_, select.get()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(select->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);

    // None of the malformed selections reached the device.
    EXPECT_TRUE(device_->Controls().empty());
}

TEST_F(BusTest, ResetPipeAcceptsOnlyOpenPipes) {
    Configure();
    // The setting-0 handle goes stale once SelectSetting(1) replaces the pipes.
    const USBD_PIPE_HANDLE settingZero = client_->Interface().Pipes[0].PipeHandle;
    ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    // Reset and abort alike accept the current handle and reject the stale one with
    // USBD_STATUS_INVALID_PARAMETER.
    for (USHORT function : {URB_FUNCTION_RESET_PIPE, URB_FUNCTION_ABORT_PIPE}) {
        URB urb{};
        urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
        urb.UrbHeader.Function = function;
        urb.UrbPipeRequest.PipeHandle = client_->Interface().Pipes[0].PipeHandle;
        EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_SUCCESS);
        urb.UrbPipeRequest.PipeHandle = settingZero;
        EXPECT_EQ(SubmitUrb(pdo_, &urb), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    }
}

}  // namespace
}  // namespace usbtest

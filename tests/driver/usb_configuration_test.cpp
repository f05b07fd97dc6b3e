// Device start over USB: descriptors, configuration, pipes, alternate settings and bandwidth.
#include "driver/framework/usb_configuration.h"

#include <algorithm>
#include <memory>
#include <span>

#include "driver/camera/camera_callbacks.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/video_formats.h"
#include "tests/driver/driver_fixture.h"

namespace {

using driver_testing::DriverTest;
using UsbConfigurationTest = DriverTest;

// Collects the setup packets from the camera's trace that carry `bRequest` and are standard
// requests. Bits 5 and 6 of `bmRequestType` hold the request type, and 0 there means standard, so
// class and vendor requests that reuse the same number are left out. For example, 0xC0 & 0x60 =
// 0x40, so that packet is skipped.
std::vector<usb::SetupPacket> Requests(sim::Camera& camera, std::uint8_t bRequest) {
    std::vector<usb::SetupPacket> requests;
    for (const auto& record : camera.Trace()) {
        if (record.setup.bRequest == bRequest && (record.setup.bmRequestType & 0x60) == 0) {
            requests.push_back(record.setup);
        }
    }
    return requests;
}

// Standard USB request codes: GET_DESCRIPTOR is 6 and SET_INTERFACE is 11.
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetInterface = 11;

// The start reads the configuration descriptor twice: first a 64-byte prefix, then the full
// length, which is longer than 64. The test also checks that the product and vendor ids reach both
// the framework and the camera context.
TEST_F(UsbConfigurationTest, ConfigurationDescriptorIsReadTwiceWhenLongerThan64Bytes) {
    Started();
    std::vector<usb::SetupPacket> configurationReads;
    for (const auto& setup : Requests(Camera(), kGetDescriptor)) {
        // For GET_DESCRIPTOR the high byte of `wValue` is the descriptor type, so this keeps only
        // the configuration reads.
        if ((setup.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            configurationReads.push_back(setup);
        }
    }
    // Exactly two reads. A single read or a third read would both fail here.
    ASSERT_EQ(configurationReads.size(), 2U);
    EXPECT_EQ(configurationReads[0].wLength, 64);
    EXPECT_GT(configurationReads[1].wLength, 64);
    EXPECT_EQ(Framework()->idProduct, 0x0752U);
    EXPECT_EQ(Context()->productId, 0x0752);
    EXPECT_EQ(Framework()->deviceDescriptor->idVendor, 0x3C5E);
}

// Video has pipe 0 and stream 0. Still has no pipe (-1) and stream 0xFF, and there is no sync
// pipe. With `multiplexed` set and two streams, both streams travel over the one isochronous IN
// pipe 0.
TEST_F(UsbConfigurationTest, SharedIsochronousPipeCarriesBothStreams) {
    Started();
    FrameworkDevice* device = Framework();
    EXPECT_EQ(device->signature, kFrameworkSignature);
    EXPECT_EQ(std::string(Context()->signature, 4), "KVNT");
    EXPECT_EQ(Context()->signatureSize, 20U);
    EXPECT_EQ(device->videoPipe, 0);
    EXPECT_EQ(device->videoStream, 0);
    EXPECT_EQ(device->stillPipe, -1);
    EXPECT_EQ(device->stillStream, 0xFF);
    EXPECT_EQ(device->syncPipe, -1);
    EXPECT_EQ(device->multiplexed, 1);
    EXPECT_EQ(device->streamCount, 2U);
    EXPECT_EQ(device->pipes[0].type, UsbdPipeTypeIsochronous);
    EXPECT_EQ(device->pipes[0].isIn, 1);
    EXPECT_EQ(device->pipes[0].association, 0x03);
    EXPECT_EQ(device->pipes[0].pipeFlags, 0x02);
    EXPECT_EQ(device->pipes[1].pipeFlags, 0x08);
    // The camera asked for alternate setting 0 and a 32 KiB transfer size on pipe 0.
    EXPECT_EQ(device->interfaceInfo->AlternateSetting, 0);
    EXPECT_EQ(device->interfaceInfo->Pipes[0].MaximumTransferSize, 0x8000U);
    EXPECT_EQ(Context()->savedInterface->Pipes[0].MaximumTransferSize, 0x8000U);
    // Start leaves the device started with no reset pending on the first pipe.
    EXPECT_EQ(device->deviceState, kDeviceStarted);
    EXPECT_EQ(device->resetPending[0], -1);
    EXPECT_EQ(device->options, 0x0CU);
    EXPECT_EQ(device->callbacksVersion, 0x200U);
}

// Selects `setting` of the streaming interface through the framework, as the camera layer does.
NTSTATUS Select(CameraContext* context, UCHAR setting) {
    // `SelectInterface` takes the setting from the interface it is given, so the setting is
    // written into the saved interface before the call.
    context->savedInterface->AlternateSetting = setting;
    return SelectInterface(context, context->savedInterface);
}

// The maximum packet size of pipe 0 follows the selected setting: 0 for setting 0, 768 for setting
// 1 and 1024 for setting 2. It is checked in three places: the pipe record, the framework's
// interface information and the camera's saved interface. The order 2, 1, 0, 2 moves both down and
// back up, including up from the zero-bandwidth setting.
TEST_F(UsbConfigurationTest, PipeRecordsFollowThePacketSizeOfTheSelectedSetting) {
    Started();
    FrameworkDevice* device = Framework();
    EXPECT_EQ(device->pipes[0].maxPacket, 0);  // the configuration starts in setting 0
    for (UCHAR setting : {2, 1, 0, 2}) {
        ASSERT_EQ(Select(Context(), setting), STATUS_SUCCESS);
        const USHORT expected = setting == 0 ? 0 : setting == 1 ? 768 : 1024;
        EXPECT_EQ(device->pipes[0].maxPacket, expected) << int{setting};
        EXPECT_EQ(device->interfaceInfo->Pipes[0].MaximumPacketSize, expected) << int{setting};
        EXPECT_EQ(Context()->savedInterface->Pipes[0].MaximumPacketSize, expected);
    }
}

// The simulated camera with the isochronous endpoint of alternate setting 2 declared as a
// high-bandwidth endpoint: `wMaxPacketSize` 0x1400 is 1024 bytes, three transactions per frame.
class HighBandwidthCamera : public usb::Device {
  public:
    // Passes every control request to the simulated camera first, so `data` already holds its
    // answer. Only a device-to-host standard GET_DESCRIPTOR for type 2 (configuration) is then
    // patched. The span is cut to the bytes actually returned, so the walk never reads past the
    // answer.
    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
        const usb::ControlResult result = camera_.Control(setup, data);
        const bool configurationRead =
            setup.bmRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 2;
        if (configurationRead) {
            PatchSetting2(data.first(std::min<std::size_t>(data.size(), result.bytes)));
        }
        return result;
    }
    // Isochronous data is passed through unchanged; only the descriptor differs from the plain
    // simulated camera.
    usb::IsoPacketResult IsochronousIn(std::uint8_t endpoint, std::uint64_t frame,
                                       std::span<std::uint8_t> packet) override {
        return camera_.IsochronousIn(endpoint, frame, packet);
    }
    // Set once an endpoint descriptor has been rewritten. The test asserts it, so a descriptor
    // layout that stops matching cannot silently leave the camera unpatched.
    bool patched = false;

  private:
    // Walks the descriptors by their `bLength`. It stops when fewer than two bytes remain or a
    // length below 2 would keep it from advancing. This also covers the truncated 64-byte first
    // read.
    void PatchSetting2(std::span<std::uint8_t> bytes) {
        int setting = -1;
        // `setting` tracks the `bAlternateSetting` of the latest interface descriptor, so an
        // endpoint is matched only inside setting 2.
        for (std::size_t at = 0; at + 2 <= bytes.size() && bytes[at] >= 2; at += bytes[at]) {
            if (bytes[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && at + 3 < bytes.size()) {
                setting = bytes[at + 3];
            } else if (bytes[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && setting == 2 &&
                       at + 5 < bytes.size() && bytes[at + 2] == 0x81) {
                bytes[at + 4] = 0x00;
                bytes[at + 5] = 0x14;
                patched = true;
            }
        }
    }
    sim::Camera camera_;
};

// Builds its own bus, driver and device instead of calling `Started()`, because the attached
// camera must be the patched one.
TEST_F(UsbConfigurationTest, HighBandwidthEndpointGetsItsMultipliedPacketSize) {
    auto camera = std::make_shared<HighBandwidthCamera>();
    usb::Bus bus;
    DEVICE_OBJECT* pdo = bus.Attach(camera);
    ASSERT_NE(pdo, nullptr);
    std::unique_ptr<streamclass::MiniDriver> driver;
    ASSERT_EQ(streamclass::MiniDriver::Load(DriverEntry, "orca2270", &driver), STATUS_SUCCESS);
    std::unique_ptr<streamclass::Device> started;
    ASSERT_EQ(driver->AddDevice(pdo, &started), STATUS_SUCCESS);
    auto* device = static_cast<FrameworkDevice*>(started->HwDeviceExtension());
    ASSERT_TRUE(camera->patched);
    // Setting 2 now reports 3072, the multiplied size. Going back to setting 1 gives the plain
    // 768, so the multiplier does not carry over.
    EXPECT_EQ(Select(CameraOf(device), 2), STATUS_SUCCESS);
    EXPECT_EQ(device->pipes[0].maxPacket, 3072);
    EXPECT_EQ(device->interfaceInfo->Pipes[0].MaximumPacketSize, 3072);
    EXPECT_EQ(CameraOf(device)->savedInterface->Pipes[0].MaximumPacketSize, 3072);
    EXPECT_EQ(Select(CameraOf(device), 1), STATUS_SUCCESS);
    EXPECT_EQ(device->pipes[0].maxPacket, 768);
    // Tears down in the reverse of the setup order.
    started->Remove(false);
    started.reset();
    driver.reset();
    bus.Remove(pdo);
}

TEST_F(UsbConfigurationTest, BandwidthStepsDownWhenTheBusRefuses) {
    struct Case {
        ULONG rgbEntry;  // picture size
        std::vector<std::uint8_t> refused;
        NTSTATUS status;
        std::vector<std::uint16_t> tried;  // alternate settings asked for, in order
        std::uint8_t finalSetting;         // the camera's setting afterwards
    };
    // The first setting tried depends on the picture width: entry 0 starts at setting 2 and entry
    // 1 at setting 1. Each refused setting steps one down. The search stops before setting 0,
    // fails with insufficient resources and leaves the camera at 0.
    const Case cases[] = {
        {0, {}, STATUS_SUCCESS, {2}, 2},                        // 640 x 480
        {0, {2}, STATUS_SUCCESS, {2, 1}, 1},                    // falls back to setting 1
        {0, {1, 2}, STATUS_INSUFFICIENT_RESOURCES, {2, 1}, 0},  // never the zero-bandwidth setting
        {1, {}, STATUS_SUCCESS, {1}, 1},                        // 320 x 240 tries only setting 1
        {1, {1}, STATUS_INSUFFICIENT_RESOURCES, {1}, 0},
    };
    for (const Case& c : cases) {
        Started();
        // Clears refusals left by the previous case before adding this case's own.
        Camera().RefuseAlternateSettings({});
        for (std::uint8_t setting : c.refused) {
            Camera().RefuseAlternateSetting(setting);
        }
        KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(RgbRange(0, c.rgbEntry));
        Context()->savedInterface->AlternateSetting =
            FirstAlternateSetting(format.VideoInfoHeader.bmiHeader.biWidth);
        // Clears the trace so only the SET_INTERFACE requests of this allocation are counted.
        Camera().ClearTrace();
        ULONG rawFrameBytes = 0;
        EXPECT_EQ(AllocateBandwidth(Framework()->busDevice, Context(), &rawFrameBytes, &format, 0),
                  c.status);
        std::vector<std::uint16_t> tried;
        for (const auto& setup : Requests(Camera(), kSetInterface)) {
            // For SET_INTERFACE, `wValue` is the alternate setting asked for.
            tried.push_back(setup.wValue);
        }
        EXPECT_EQ(tried, c.tried) << "entry " << c.rgbEntry;
        EXPECT_EQ(Camera().AlternateSetting(), c.finalSetting) << "entry " << c.rgbEntry;
        // On success the packet size matches the final setting. `FreeBandwidth` must then put the
        // camera back in setting 0 with a zero packet size.
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(Framework()->interfaceInfo->Pipes[0].MaximumPacketSize,
                      c.finalSetting == 2 ? 1024 : 768);
            EXPECT_EQ(Context()->savedInterface->AlternateSetting, c.finalSetting);
            EXPECT_EQ(FreeBandwidth(Framework()->busDevice, Context(), 0), STATUS_SUCCESS);
            EXPECT_EQ(Camera().AlternateSetting(), 0);
            EXPECT_EQ(Framework()->interfaceInfo->Pipes[0].MaximumPacketSize, 0);
        } else {
            // A refused selection leaves the framework's interface information as it was.
            EXPECT_EQ(Framework()->interfaceInfo->AlternateSetting, 0);
        }
    }
}

// 921600 is 640 × 480 × 3, so both the QCIF entry and entry 3 report a frame of that size. 230400
// is a quarter of it.
TEST_F(UsbConfigurationTest, RawFrameSizeFollowsTheFormat) {
    Started();
    struct Case {
        const KS_DATARANGE_VIDEO* range;
        ULONG stream;
        ULONG expected;
    };
    const Case cases[] = {
        {RgbRange(0, 4), 0, 921600},  // QCIF arrives as a VGA frame
        {RgbRange(0, 3), 0, 921600}, {RgbRange(0, 1), 0, 230400}, {RgbRange(0, 6), 0, 3686400},
        {RgbRange(1, 0), 1, 115200},  // the still stream reports a fixed size and selects nothing
    };
    for (const Case& c : cases) {
        KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(c.range);
        // Resets the setting before each case, so each allocation starts from the same state.
        Context()->savedInterface->AlternateSetting = 1;
        ULONG rawFrameBytes = 0;
        ASSERT_EQ(
            AllocateBandwidth(Framework()->busDevice, Context(), &rawFrameBytes, &format, c.stream),
            STATUS_SUCCESS);
        EXPECT_EQ(rawFrameBytes, c.expected) << format.VideoInfoHeader.bmiHeader.biWidth;
    }
}

// Stalls the first control transfer, which is a descriptor read, so the start must fail and the
// host must not count as started.
TEST_F(UsbConfigurationTest, StalledDescriptorReadFailsTheStart) {
    host::CameraHost& host = Create();
    host.Camera().StallControls(1);
    EXPECT_FALSE(NT_SUCCESS(host.Start()));
    EXPECT_FALSE(host.Started());
}

TEST_F(UsbConfigurationTest, UnansweredDeviceFailsTheStartAfterTheTimeOut) {
    host::CameraHost& host = Create();
    ASSERT_EQ(host.Plug(), STATUS_SUCCESS);
    // The clock runs 1000 times faster, so the driver's 5 s wait passes quickly in real time.
    kernel::clock::ScopedTimeScale fast(1000);  // the driver still waits 5 s of kernel time
    host.Camera().TimeOutAllControls();
    EXPECT_EQ(host.Start(), STATUS_IO_TIMEOUT);
    // After the timeout, none of the requests sent to the physical device may still be pending on
    // the bus.
    EXPECT_EQ(host.Bus().PendingIrps(host.PhysicalDevice()), 0U);
}

TEST_F(UsbConfigurationTest, EveryAllocationFailureDuringStartIsCleanedUp) {
    // Find how many allocations a good start makes, then fail each one in turn: whatever fails,
    // the fixture finds no block, IRP or handle left behind.
    const ULONG64 before = kernel::pool::AllocationCount();
    {
        host::CameraHost& host = Create();
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    }
    const ULONG64 allocations = kernel::pool::AllocationCount() - before;
    // Guards against a count so small that the loop below would test almost nothing.
    ASSERT_GT(allocations, 10U);
    int failedStarts = 0;
    // Numbers start at 1 because `FailAllocation(0)` switches failure injection off.
    for (ULONG64 n = 1; n <= allocations; ++n) {
        const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
        {
            host::CameraHost host;
            kernel::pool::FailAllocation(n);
            const NTSTATUS status = host.Start();
            // Switched off before the host is destroyed, so its cleanup allocations are not made
            // to fail too.
            kernel::pool::FailAllocation(0);
            failedStarts += NT_SUCCESS(status) ? 0 : 1;
        }
        // Compared after the host has gone out of scope, so blocks still held by a live host are
        // not counted as leaks.
        EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks)
            << "allocation " << n << " failed";
    }
    // Most allocations are needed; a few are best effort (the scratch picture, the interface name).
    EXPECT_GT(failedStarts, 5);
}

}  // namespace

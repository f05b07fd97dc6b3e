/*
 * Follows a device through start, failed start, removal, refusal of clients after removal, and
 * power changes, using the log that the fake minidriver keeps of every adapter request it
 * receives. Start and Load come from the fixture; fake::Reset clears the fake's script and log
 * between cases; the fake's script sets the status that initialize and stream info return.
 */
#include <gtest/gtest.h>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

TEST_F(StreamClassTest, StartSendsInitializeThenStreamInfoThenInitializationComplete) {
    Start();
    // GetLog returns a copy taken under the fake's lock, so later requests do not change it.
    const fake::Log log = fake::GetLog();
    EXPECT_EQ(log.adapter, (std::vector<SRB_COMMAND>{SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO,
                                                     SRB_INITIALIZATION_COMPLETE}));
    // The stream-info buffer must be exactly the size the fake asked for in SRB_INITIALIZE_DEVICE,
    // and zeroed before the minidriver sees it.
    EXPECT_EQ(log.streamInfoBufferSize, fake::kDescriptorSize);
    EXPECT_TRUE(log.streamInfoBufferWasZero);
}

TEST_F(StreamClassTest, InitializeGetsTheDeviceStackAndAZeroedExtension) {
    Start();
    const fake::Log log = fake::GetLog();
    EXPECT_TRUE(log.extensionWasZero);  // fresh pool is never zero by itself
    EXPECT_EQ(log.config.SizeOfThisPacket, sizeof(PORT_CONFIGURATION_INFORMATION));
    // The port configuration must point at this device's own extension and class device object,
    // and at the fixture's PDO as both the physical and the real physical device.
    EXPECT_EQ(log.config.HwDeviceExtension, device_->HwDeviceExtension());
    EXPECT_EQ(log.config.ClassDeviceObject, device_->ClassDeviceObject());
    EXPECT_EQ(log.config.PhysicalDeviceObject, pdo_);
    EXPECT_EQ(log.config.RealPhysicalDeviceObject, pdo_);
    EXPECT_EQ(log.config.NumberOfAccessRanges, 0u);
    // The class device object is attached on top of the PDO.
    EXPECT_EQ(pdo_->AttachedDevice, device_->ClassDeviceObject());
}

TEST_F(StreamClassTest, FailedStartLeavesNothingBehind) {
    struct Case {
        const char* name;
        NTSTATUS initializeStatus;
        NTSTATUS streamInfoStatus;
        std::vector<SRB_COMMAND> requests;
    };
    // A failed initialize stops at that request with no uninitialize, while a failed stream-info
    // request is followed by SRB_UNINITIALIZE_DEVICE to undo the initialize.
    const Case cases[] = {
        {"initialize fails", STATUS_NO_SUCH_DEVICE, STATUS_SUCCESS, {SRB_INITIALIZE_DEVICE}},
        {"stream info fails",
         STATUS_SUCCESS,
         STATUS_INSUFFICIENT_RESOURCES,
         {SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_UNINITIALIZE_DEVICE}},
    };
    // Only the driver is loaded, so each case's AddDevice is the first device start.
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::GetScript().initializeStatus = c.initializeStatus;
        fake::GetScript().streamInfoStatus = c.streamInfoStatus;
        // The pool block count is taken before the start so it can be compared afterwards, proving
        // the failed start freed everything.
        const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
        std::unique_ptr<Device> device;
        // The expected status is the initialize status when that failed, otherwise the stream-info
        // status.
        EXPECT_EQ(driver_->AddDevice(pdo_, &device),
                  NT_SUCCESS(c.initializeStatus) ? c.streamInfoStatus : c.initializeStatus);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(fake::GetLog().adapter, c.requests);
        EXPECT_EQ(pdo_->AttachedDevice, nullptr);
        EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks);
    }
}

TEST_F(StreamClassTest, RemovalSendsSurpriseRemovalOnlyWhenPulled) {
    for (bool surprise : {false, true}) {
        SCOPED_TRACE(surprise);
        fake::Reset();
        // Filter, device and driver are released in that order before restarting, so each pass
        // begins with a fresh log.
        filter_.reset();
        device_.reset();
        driver_.reset();
        Start();
        ASSERT_EQ(device_->Remove(surprise), STATUS_SUCCESS);
        std::vector<SRB_COMMAND> expected{SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO,
                                          SRB_INITIALIZATION_COMPLETE};
        if (surprise) {
            // Only a surprise removal sends SRB_SURPRISE_REMOVAL, and always before the
            // uninitialize.
            expected.push_back(SRB_SURPRISE_REMOVAL);
        }
        expected.push_back(SRB_UNINITIALIZE_DEVICE);
        EXPECT_EQ(fake::GetLog().adapter, expected);
        EXPECT_TRUE(device_->Removed());
        EXPECT_EQ(pdo_->AttachedDevice, nullptr);
    }
}

TEST_F(StreamClassTest, RemovedDeviceRefusesClients) {
    Start();
    ASSERT_EQ(device_->Remove(true), STATUS_SUCCESS);
    ULONG value = 0;
    // Preset to 1 to show that the refusal resets the count to zero.
    ULONG bytes = 1;
    const KSPROPERTY property{fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET};
    EXPECT_EQ(filter_->Property(property, nullptr, 0, &value, sizeof(value), &bytes),
              STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(bytes, 0u);
    // Removal closed the filter's pins.
    EXPECT_EQ(filter_->PinCount(), 0u);
    std::unique_ptr<KsFilter> another;
    EXPECT_EQ(device_->OpenFilter(&another), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(device_->SetPowerState(PowerDeviceD3), STATUS_DEVICE_NOT_CONNECTED);
    // A second removal is refused like any other request to a removed device.
    EXPECT_EQ(device_->Remove(false), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(StreamClassTest, PowerChangesReachTheMinidriver) {
    Start();
    // SetPowerState reaches the fake as SRB_CHANGE_POWER_STATE carrying D3.
    EXPECT_EQ(device_->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(fake::GetLog().powerState, PowerDeviceD3);

    // A power request sent to the device stack goes through the class device object first.
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    // The request is sent to the PDO, yet the minidriver sees D0, and the bus still records
    // exactly one set-power minor.
    PoRequestPowerIrp(pdo_, IRP_MN_SET_POWER, state, nullptr, nullptr, nullptr);
    EXPECT_EQ(fake::GetLog().powerState, PowerDeviceD0);
    EXPECT_EQ(Bus().powerMinors, std::vector<UCHAR>{IRP_MN_SET_POWER});
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CHANGE_POWER_STATE);
}

}  // namespace
}  // namespace streamclass::testing

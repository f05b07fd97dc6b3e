// The driver as it is delivered: the module orca2270.sys, loaded by the stream class port through
// its exported DriverEntry and started on the simulated camera.
#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/port.h"
#include "platform/usb/bus.h"
#include "sim/camera.h"
#include "tests/support/temp_root.h"

namespace {

TEST(DriverModule, LoadsStartsAndOffersItsPins) {
    testing_support::TempRoot root;
    // Pool blocks taken now must equal those after the scope closes, so loading, starting and
    // removing the driver leaves no block behind.
    const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
    {
        usb::Bus bus;
        DEVICE_OBJECT* pdo = bus.Attach(std::make_shared<sim::Camera>());
        ASSERT_NE(pdo, nullptr);
        std::unique_ptr<streamclass::MiniDriver> driver;
        ASSERT_EQ(streamclass::MiniDriver::LoadModule(ORCA2270_SYS_PATH, &driver), STATUS_SUCCESS);
        std::unique_ptr<streamclass::Device> device;
        ASSERT_EQ(driver->AddDevice(pdo, &device), STATUS_SUCCESS);
        std::unique_ptr<streamclass::KsFilter> filter;
        ASSERT_EQ(device->OpenFilter(&filter), STATUS_SUCCESS);
        EXPECT_EQ(filter->PinCount(), 2U);
        std::vector<std::vector<std::uint8_t>> ranges;
        ASSERT_EQ(filter->PinDataRanges(0, &ranges), STATUS_SUCCESS);
        ASSERT_EQ(ranges.size(), 7U);
        EXPECT_EQ(ranges[0].size(), sizeof(KS_DATARANGE_VIDEO));
        // Teardown runs in reverse order of creation: filter, then device removal, then driver,
        // then the PDO off the bus.
        filter.reset();
        EXPECT_EQ(device->Remove(false), STATUS_SUCCESS);
        device.reset();
        driver.reset();
        bus.Remove(pdo);
    }
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks);
}

TEST(DriverModule, MissingModuleIsAFailureNotACrash) {
    std::unique_ptr<streamclass::MiniDriver> driver;
    EXPECT_FALSE(
        NT_SUCCESS(streamclass::MiniDriver::LoadModule("/nonexistent/orca2270.sys", &driver)));
    // A failed load leaves the out pointer empty.
    EXPECT_EQ(driver, nullptr);
}

}  // namespace

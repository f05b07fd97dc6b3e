/*
 * Tests loading the fake minidriver through MiniDriver::Load and the fixture. Registration refuses
 * any other initialization structure size, DriverEntry gets its driver object and service registry
 * path, registration installs AddDevice and the PnP and power dispatch, and a started device works
 * even though the fake overwrote its own registration record.
 */
#include <gtest/gtest.h>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

TEST_F(StreamClassTest, RegistrationRefusesAnotherStructureSize) {
    // Each size is refused with STATUS_REVISION_MISMATCH, and no driver is handed back.
    for (ULONG size : {0u, 87u, 89u, 2u * 88u}) {
        SCOPED_TRACE(size);
        // Reset gives each size a fresh fake script and log.
        fake::Reset();
        fake::GetScript().initializationDataSize = size;
        std::unique_ptr<MiniDriver> driver;
        EXPECT_EQ(MiniDriver::Load(fake::DriverEntry, "fakecam", &driver),
                  STATUS_REVISION_MISMATCH);
        EXPECT_EQ(driver, nullptr);
    }
}

TEST_F(StreamClassTest, EntryGetsItsDriverObjectAndServiceRegistryPath) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(driver_->DriverObject()->DriverName), "\\Driver\\fakecam");
    EXPECT_EQ(kernel::ToUtf8(fake::GetLog().registryPath),
              "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fakecam");
}

TEST_F(StreamClassTest, RegistrationTakesOverAddDeviceAndPnpDispatch) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    DRIVER_OBJECT* driver = driver_->DriverObject();
    EXPECT_NE(driver->DriverExtension->AddDevice, nullptr);
    // PnP and power are dispatched through entries other than the create one.
    EXPECT_NE(driver->MajorFunction[IRP_MJ_PNP], driver->MajorFunction[IRP_MJ_CREATE]);
    EXPECT_NE(driver->MajorFunction[IRP_MJ_POWER], driver->MajorFunction[IRP_MJ_CREATE]);
}

// The fake overwrites its own registration record once StreamClassRegisterAdapter returns, so a
// device that starts and gets its extensions was served from the class's copy.
TEST_F(StreamClassTest, RegistrationValuesAreCopied) {
    Start();
    const fake::Log log = fake::GetLog();
    // Starting the device recorded three adapter requests, and SRB extensions were present.
    EXPECT_EQ(log.adapter.size(), 3u);
    EXPECT_TRUE(log.srbExtensionPresent);
    EXPECT_NE(device_->HwDeviceExtension(), nullptr);
}

}  // namespace
}  // namespace streamclass::testing

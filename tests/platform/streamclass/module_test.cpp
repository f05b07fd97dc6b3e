/*
 * Loads the fake minidriver as a separate module through its exported DriverEntry, then adds a
 * device and opens a filter on it. A module that cannot be found, or has no entry point, is
 * refused with its own status and leaves driver_ null.
 */
#include <gtest/gtest.h>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

TEST_F(StreamClassTest, ModuleIsLoadedThroughItsDriverEntry) {
    ASSERT_EQ(MiniDriver::LoadModule(FAKE_MODULE_PATH, &driver_), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(driver_->DriverObject()->DriverName), "\\Driver\\fakecam");
    ASSERT_EQ(driver_->AddDevice(pdo_, &device_), STATUS_SUCCESS);
    ASSERT_EQ(device_->OpenFilter(&filter_), STATUS_SUCCESS);
    // One pin per stream the fake describes, so the loaded module is the fake.
    EXPECT_EQ(filter_->PinCount(), fake::kStreamCount);
}

TEST_F(StreamClassTest, ModuleThatCannotBeLoadedIsRefused) {
    EXPECT_EQ(MiniDriver::LoadModule("/nonexistent/fakecam.sys", &driver_),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(MiniDriver::LoadModule(MODULE_WITHOUT_ENTRY_PATH, &driver_),
              STATUS_PROCEDURE_NOT_FOUND);
    EXPECT_EQ(driver_, nullptr);
}

}  // namespace
}  // namespace streamclass::testing

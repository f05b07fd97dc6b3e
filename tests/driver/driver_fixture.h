// A started camera for driver tests: the simulated camera on the USB bus, the driver loaded under
// the stream class port, a fresh system root. At the end the device is uninitialised and the test
// fails if the device left pool blocks, IRPs or handles behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver/framework/framework_device.h"
#include "platform/kernel/kernel.h"
#include "tests/support/temp_root.h"
#include "tools/host/camera_host.h"

namespace driver_testing {

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        poolBefore_ = kernel::pool::OutstandingTotal().blocks;
        irpsBefore_ = kernel::OutstandingIrps();
        handlesBefore_ = kernel::OpenHandleCount();
    }

    void TearDown() override {
        host_.reset();
        kernel::FlushWorkQueues();
        kernel::FlushDpcs();
        EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, poolBefore_)
            << "pool blocks left behind";
        EXPECT_EQ(kernel::OutstandingIrps(), irpsBefore_) << "IRPs left behind";
        EXPECT_EQ(kernel::OpenHandleCount(), handlesBefore_) << "handles left open";
    }

    // Creates the host; Start() is up to the test.
    host::CameraHost& Create(sim::CameraOptions options = {}) {
        host_ = std::make_unique<host::CameraHost>(options);
        return *host_;
    }

    // Creates and starts the host, failing the test when the device does not start.
    host::CameraHost& Started(sim::CameraOptions options = {}) {
        host::CameraHost& host = Create(options);
        const NTSTATUS status = host.Start();
        EXPECT_EQ(status, STATUS_SUCCESS);
        return host;
    }

    host::CameraHost& Host() { return *host_; }
    CameraContext* Context() { return host_->Context(); }
    FrameworkDevice* Framework() { return FrameworkOf(host_->Context()); }
    sim::Camera& Camera() { return host_->Camera(); }

  private:
    // Sensor detection and start-up wait half a second at a time; every device start goes
    // through them. Kernel time runs 25 times faster (the 5 s URB time-out becomes 200 ms).
    kernel::clock::ScopedTimeScale fastSensorWaits_{25};
    testing_support::TempRoot root_;
    std::unique_ptr<host::CameraHost> host_;
    ULONG64 poolBefore_ = 0;
    ULONG irpsBefore_ = 0;
    ULONG handlesBefore_ = 0;
};

}  // namespace driver_testing

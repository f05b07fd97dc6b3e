// A started simulated camera in this process, reached by the proxy as programs reach the device
// host's: through the device access, the system device enumerator and the capture filter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/activation.h"
#include "platform/com/object_count.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/ksproxy/device_access.h"
#include "tests/support/temp_root.h"
#include "tools/host/camera_host.h"

namespace ksproxy::testing {

class ProxyTest : public ::testing::Test {
  protected:
    // One installed system root for the program: installation is the slow part of a start.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Starts the camera (in fast mode) unless `started` is false.
    void StartCamera();
    // The capture device's interface path, as the port registered it.
    std::string CapturePath();
    // The capture filter of the first video input device, through the device enumerator.
    com::ComPtr<IBaseFilter> BindFirstDevice();

    std::unique_ptr<host::CameraHost> host_;

  private:
    static testing_support::TempRoot* root_;
    std::int64_t objectsBefore_ = 0;
};

}  // namespace ksproxy::testing

// A fixture for the stream class tests: a fake bus with one physical device object under the
// fake minidriver, and the checks that every test leaves no pool block and no IRP behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/streamclass/port.h"
#include "tests/platform/streamclass/fake_minidriver.h"

namespace streamclass::testing {

// What reached the fake bus below the class device object.
struct BusLog {
    std::vector<UCHAR> pnpMinors;
    std::vector<UCHAR> powerMinors;
};

// The status information the fake bus completes PnP requests with, to recognise its answers.
constexpr ULONG_PTR kBusAnswer = 0xB05;

class StreamClassTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    NTSTATUS Load();
    // Loads the fake, brings its device up over the bus's physical device and opens a filter.
    void Start();
    BusLog Bus() const;

    // A 640 x 480 RGB24 format of pin 0, as a client would build it from the first range.
    static KS_DATAFORMAT_VIDEOINFOHEADER CaptureFormat();

    DRIVER_OBJECT* bus_ = nullptr;
    DEVICE_OBJECT* pdo_ = nullptr;
    std::unique_ptr<MiniDriver> driver_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<KsFilter> filter_;

  private:
    ULONG64 poolBlocks_ = 0;
    ULONG irps_ = 0;
};

}  // namespace streamclass::testing

#include <gtest/gtest.h>

#include "tests/platform/kernel/fault_recorder.h"
#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

class FixedClock final : public KsClock {
  public:
    LONGLONG StreamTime() override { return 987654321; }
};

class MasterClockTest : public StreamClassTest {
  protected:
    void SetUp() override {
        StreamClassTest::SetUp();
        Start();
        const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
        ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin_), STATUS_SUCCESS);
    }
    void TearDown() override {
        pin_.reset();
        StreamClassTest::TearDown();
    }
    std::unique_ptr<KsPin> pin_;
};

TEST_F(MasterClockTest, MinidriverReadsTheClockTheClientGave) {
    ASSERT_EQ(pin_->SetMasterClock(std::make_shared<FixedClock>()), STATUS_SUCCESS);
    const HANDLE clock = fake::GetLog().masterClock;
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(fake::QueryMasterClock(clock), 987654321);
}

TEST_F(MasterClockTest, KernelClockRunsWithTheKernelsTime) {
    ASSERT_EQ(pin_->SetMasterClock(std::make_shared<KernelClock>()), STATUS_SUCCESS);
    const HANDLE clock = fake::GetLog().masterClock;
    const LONGLONG before = static_cast<LONGLONG>(KeQueryInterruptTime());
    const LONGLONG first = fake::QueryMasterClock(clock);
    const LONGLONG second = fake::QueryMasterClock(clock);
    EXPECT_GE(first, before);
    EXPECT_GE(second, first);
}

TEST_F(MasterClockTest, ClockTakenAwayIsNoLongerAnswered) {
    ASSERT_EQ(pin_->SetMasterClock(std::make_shared<FixedClock>()), STATUS_SUCCESS);
    const HANDLE old = fake::GetLog().masterClock;
    ASSERT_EQ(pin_->SetMasterClock(nullptr), STATUS_SUCCESS);
    EXPECT_EQ(fake::GetLog().masterClock, nullptr);
    kernel::testing::FaultRecorder faults;
    EXPECT_EQ(fake::QueryMasterClock(old), 0);
    EXPECT_EQ(faults.messages.size(), 1u);
}

}  // namespace
}  // namespace streamclass::testing

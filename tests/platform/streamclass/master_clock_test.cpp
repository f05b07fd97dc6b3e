/*
 * Checks that a clock a client gives an open capture pin reaches the fake minidriver as a handle,
 * and that the fake's queries through that handle are answered by that clock. SetUp starts the
 * device and opens pin 0 with the capture format. Each test then sets a clock on the pin, takes
 * the handle the fake logged and asks for the time through QueryMasterClock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/kernel/fault_recorder.h"
#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

class FixedClock final : public KsClock {
  public:
    // A fixed, recognisable time, so a matching answer can only have come from this clock.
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
    // The handle the fake logs is the one it was given, not the client's object itself.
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

TEST_F(MasterClockTest, AStartedKernelClockCountsFromItsStart) {
    const auto kernelClock = std::make_shared<KernelClock>();
    ASSERT_EQ(pin_->SetMasterClock(kernelClock), STATUS_SUCCESS);
    const HANDLE clock = fake::GetLog().masterClock;
    // 2 ms is 20000 units of 100 ns, so an unstarted kernel clock, which counts from the kernel's
    // start, must already read at least that much.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const LONGLONG sinceKernelStart = fake::QueryMasterClock(clock);
    ASSERT_GE(sinceKernelStart, 20000);  // 100-ns units

    // Start makes the clock count from now, so the next reading is not negative but is smaller
    // than the one taken before it.
    kernelClock->Start();
    const LONGLONG started = fake::QueryMasterClock(clock);
    EXPECT_GE(started, 0);
    EXPECT_LT(started, sinceKernelStart);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // After another 2 ms the started clock must have moved on by at least 20000 units.
    EXPECT_GE(fake::QueryMasterClock(clock), started + 20000);
}

TEST_F(MasterClockTest, ClockTakenAwayIsNoLongerAnswered) {
    ASSERT_EQ(pin_->SetMasterClock(std::make_shared<FixedClock>()), STATUS_SUCCESS);
    const HANDLE old = fake::GetLog().masterClock;
    ASSERT_EQ(pin_->SetMasterClock(nullptr), STATUS_SUCCESS);
    EXPECT_EQ(fake::GetLog().masterClock, nullptr);
    // The recorder is made just before the query, so the one fault it holds comes from asking a
    // handle that was taken away, which answers 0.
    kernel::testing::FaultRecorder faults;
    EXPECT_EQ(fake::QueryMasterClock(old), 0);
    EXPECT_EQ(faults.messages.size(), 1u);
}

}  // namespace
}  // namespace streamclass::testing

/*
 * Tests reads on a running capture pin. The fake minidriver holds each SRB_READ_DATA until the
 * test completes it with fake::CompleteRead, either from another thread or after several reads are
 * queued. The tests cover blocking Read, the BeginRead, Wait and Cancel path of KsPendingRead,
 * timeouts and destruction cancelling through the minidriver, Close cancelling reads and waiting
 * until they are collected, and faults recorded by FaultRecorder when the minidriver keeps a
 * cancelled or removed request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/platform/kernel/fault_recorder.h"
#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

using kernel::testing::FaultRecorder;

// Bounds the waits for the fake to hold a read, so a read that never arrives ends the test instead
// of hanging it.
constexpr auto kLongWait = std::chrono::seconds(10);
// 640 * 480 * 3 = 921600 bytes, the size of every read buffer here.
constexpr ULONG kFrameBytes = 640 * 480 * 3;

class ReadTest : public StreamClassTest {
  protected:
    // Loads and starts the device, opens pin 0 with the capture format and moves it to
    // KSSTATE_RUN, so reads are accepted.
    void OpenRunningPin() {
        Start();
        const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
        ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin_), STATUS_SUCCESS);
        ASSERT_EQ(pin_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The pin is released before the base fixture's teardown runs.
        pin_.reset();
        StreamClassTest::TearDown();
    }

    std::unique_ptr<KsPin> pin_;
    // Zero-filled, so the bytes past dataUsed show what the read left untouched.
    std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameBytes, 0);
};

TEST_F(ReadTest, ReadIsCompletedLaterFromAnotherThread) {
    OpenRunningPin();
    // Stands in for the camera. It takes the read the minidriver holds and completes it with 1000
    // bytes of 0x5A and presentation time 123456.
    std::thread camera([] {
        HW_STREAM_REQUEST_BLOCK* read = fake::WaitForRead(kLongWait);
        ASSERT_NE(read, nullptr);
        fake::CompleteRead(read, 1000, 0x5A, 123456);
    });
    KsReadResult result;
    const NTSTATUS status = pin_->Read(frame_.data(), kFrameBytes, kInfinite, &result);
    camera.join();
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(result.dataUsed, 1000u);
    EXPECT_EQ(frame_[0], 0x5A);
    EXPECT_EQ(frame_[999], 0x5A);
    // Only dataUsed bytes are copied, so byte 1000 keeps its zero.
    EXPECT_EQ(frame_[1000], 0);
    EXPECT_EQ(result.presentationTime.Time, 123456);
    EXPECT_EQ(result.duration, 333333);
    EXPECT_EQ(result.optionsFlags,
              KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_TIMEVALID);

    // The video pin's frame information follows the header, with the size the client announced.
    EXPECT_EQ(fake::GetLog().announcedExtendedHeader, sizeof(KS_FRAME_INFO));
    ASSERT_EQ(result.extendedHeader.size(), sizeof(KS_FRAME_INFO));
    KS_FRAME_INFO frameInfo;
    std::memcpy(&frameInfo, result.extendedHeader.data(), sizeof(frameInfo));
    EXPECT_EQ(frameInfo.ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
    EXPECT_EQ(frameInfo.PictureNumber, 42);
    EXPECT_EQ(frameInfo.DropCount, 2);
}

TEST_F(ReadTest, ReadThatTimesOutIsCancelledThroughTheMinidriver) {
    OpenRunningPin();
    KsReadResult result;
    result.dataUsed = 5;
    // A timeout of 20 ends the read as STATUS_CANCELLED. dataUsed is reset from 5 to 0, and
    // exactly one cancel reached the minidriver.
    EXPECT_EQ(pin_->Read(frame_.data(), kFrameBytes, 20, &result), STATUS_CANCELLED);
    EXPECT_EQ(result.dataUsed, 0u);
    EXPECT_EQ(fake::GetLog().cancels, 1u);
}

TEST_F(ReadTest, CloseCancelsTheReadsStillWaiting) {
    OpenRunningPin();
    NTSTATUS status = STATUS_PENDING;
    std::thread reader(
        [&] { status = pin_->Read(frame_.data(), kFrameBytes, kInfinite, nullptr); });
    // Waiting until the minidriver holds the read makes Close find it pending rather than racing
    // ahead of it.
    ASSERT_TRUE(fake::WaitForReadsHeld(1, kLongWait));
    EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);
    reader.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
    // The stream close is the last adapter request, after the waiting read was cancelled.
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CLOSE_STREAM);
}

TEST_F(ReadTest, PendingReadsWaitSideBySideAndAreCollectedOnce) {
    OpenRunningPin();
    std::vector<std::vector<std::uint8_t>> buffers(3, std::vector<std::uint8_t>(kFrameBytes, 0));
    std::vector<std::unique_ptr<KsPendingRead>> reads(3);
    for (size_t i = 0; i < reads.size(); ++i) {
        ASSERT_EQ(pin_->BeginRead(buffers[i].data(), kFrameBytes, &reads[i]), STATUS_SUCCESS);
    }
    // All three reach the minidriver before any is waited for, in the order they were begun.
    ASSERT_TRUE(fake::WaitForReadsHeld(3, kLongWait));
    for (std::uint8_t fill = 1; fill <= 3; ++fill) {
        fake::CompleteRead(fake::WaitForRead(kLongWait), 100u * fill, fill, fill);
    }
    for (size_t i = 0; i < reads.size(); ++i) {
        KsReadResult result;
        EXPECT_EQ(reads[i]->Wait(kInfinite, &result), STATUS_SUCCESS);
        EXPECT_EQ(result.dataUsed, 100u * (i + 1));
        EXPECT_EQ(buffers[i][0], i + 1);
        EXPECT_EQ(result.presentationTime.Time, static_cast<LONGLONG>(i + 1));
        // A read already collected cannot be waited for again and gives STATUS_INVALID_HANDLE.
        EXPECT_EQ(reads[i]->Wait(kInfinite, &result), STATUS_INVALID_HANDLE);
    }
    EXPECT_EQ(fake::GetLog().cancels, 0u);
}

TEST_F(ReadTest, APendingReadDestroyedOrTimedOutIsCancelledAndTheStreamCloses) {
    OpenRunningPin();
    std::unique_ptr<KsPendingRead> timedOut;
    std::unique_ptr<KsPendingRead> dropped;
    ASSERT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &timedOut), STATUS_SUCCESS);
    ASSERT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &dropped), STATUS_SUCCESS);
    // A timed-out Wait cancels its read through the minidriver, and destroying the other
    // uncollected read cancels it too.
    EXPECT_EQ(timedOut->Wait(20, nullptr), STATUS_CANCELLED);
    EXPECT_EQ(fake::GetLog().cancels, 1u);
    dropped.reset();
    EXPECT_EQ(fake::GetLog().cancels, 2u);
    // Nothing is left uncollected, so closing does not wait.
    EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);
    std::unique_ptr<KsPendingRead> late;
    // Once the pin is closed, BeginRead is refused and leaves the out pointer null.
    EXPECT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &late), STATUS_INVALID_HANDLE);
    EXPECT_EQ(late, nullptr);
}

// A device host waits for a client's read in one thread and cancels it, when the client asks,
// from another; a read already collected is left alone.
TEST_F(ReadTest, APendingReadIsCancelledFromAnotherThreadWhileItIsWaitedFor) {
    OpenRunningPin();
    std::unique_ptr<KsPendingRead> waited;
    std::unique_ptr<KsPendingRead> next;
    ASSERT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &waited), STATUS_SUCCESS);
    ASSERT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &next), STATUS_SUCCESS);
    ASSERT_TRUE(fake::WaitForReadsHeld(2, kLongWait));
    NTSTATUS status = STATUS_PENDING;
    // Whether Cancel lands before or during the Wait, the waiter collects STATUS_CANCELLED.
    std::thread waiter([&] { status = waited->Wait(kInfinite, nullptr); });
    waited->Cancel();
    waiter.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_EQ(fake::GetLog().cancels, 1u);
    waited->Cancel();  // collected: nothing reaches the minidriver
    EXPECT_EQ(fake::GetLog().cancels, 1u);

    fake::CompleteRead(fake::WaitForRead(kLongWait), 10, 1, 1);
    KsReadResult result;
    ASSERT_EQ(next->Wait(kInfinite, &result), STATUS_SUCCESS);
    // Cancel on a read that already completed and was collected sends nothing to the minidriver.
    next->Cancel();
    EXPECT_EQ(fake::GetLog().cancels, 1u);
    EXPECT_EQ(result.dataUsed, 10u);
}

TEST_F(ReadTest, CloseCancelsAPendingReadAndWaitsForItsCollection) {
    OpenRunningPin();
    std::unique_ptr<KsPendingRead> read;
    ASSERT_EQ(pin_->BeginRead(frame_.data(), kFrameBytes, &read), STATUS_SUCCESS);
    ASSERT_TRUE(fake::WaitForReadsHeld(1, kLongWait));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);
        closed = true;
    });
    // The read is cancelled at once, but the stream stays open while it is not collected.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(closed);
    // Collecting the cancelled read lets the blocked Close finish.
    EXPECT_EQ(read->Wait(kInfinite, nullptr), STATUS_CANCELLED);
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CLOSE_STREAM);
}

TEST_F(ReadTest, ReadNotCompletedAfterItsCancelIsReported) {
    OpenRunningPin();
    FaultRecorder faults;
    // The fake ignores cancels. With the completion bound at 50, the read that times out after 10
    // returns STATUS_IO_TIMEOUT instead of STATUS_CANCELLED, and one fault is recorded.
    fake::GetScript().honourCancel = false;
    SetCompletionBound(std::chrono::milliseconds(50));
    EXPECT_EQ(pin_->Read(frame_.data(), kFrameBytes, 10, nullptr), STATUS_IO_TIMEOUT);
    ASSERT_EQ(faults.messages.size(), 1u);
    EXPECT_NE(faults.messages[0].find("SRB_READ_DATA was not completed after it was cancelled"),
              std::string::npos);

    // The minidriver completes it in the end; what the port kept for it is released then.
    HW_STREAM_REQUEST_BLOCK* read = fake::WaitForRead(kLongWait);
    ASSERT_NE(read, nullptr);
    fake::CompleteRead(read, 0, 0, 0);
    // The late completion records no second fault.
    EXPECT_EQ(faults.messages.size(), 1u);
}

TEST_F(ReadTest, RemovalWithReadsOutstandingIsReported) {
    OpenRunningPin();
    FaultRecorder faults;
    // The fake keeps its read across removal. With the completion bound at 50, Remove still
    // succeeds, but it records a fault naming the one request left outstanding.
    fake::GetScript().cancelReadsOnRemoval = false;
    NTSTATUS status = STATUS_PENDING;
    std::thread reader(
        [&] { status = pin_->Read(frame_.data(), kFrameBytes, kInfinite, nullptr); });
    ASSERT_TRUE(fake::WaitForReadsHeld(1, kLongWait));
    SetCompletionBound(std::chrono::milliseconds(50));
    EXPECT_EQ(device_->Remove(true), STATUS_SUCCESS);
    ASSERT_EQ(faults.messages.size(), 1u);
    EXPECT_NE(faults.messages[0].find("device removed with 1 stream request(s) still outstanding"),
              std::string::npos);

    EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);  // cancels the read the minidriver kept
    reader.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace streamclass::testing

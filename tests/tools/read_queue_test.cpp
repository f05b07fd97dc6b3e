// The reads orcactl keeps waiting on the video pin, against a pin that fills each read's buffer
// with the number of the read when it is collected.
#include "tools/orcactl/read_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace orcactl {
namespace {

// Fake video pin whose reads complete at once. The Nth read begun fills its whole buffer with the
// byte N when waited on, so a frame's contents show which read delivered it.
class NumberingPin final : public streamclass::KsPin {
  public:
    struct Log {
        int begun = 0;
        int collected = 0;
        int dropped = 0;  // destroyed before they were collected
    };

    // Refuses once the count of reads begun equals refuseFrom, which the default -1 never does.
    // Read numbers start at 1 and are cut to a byte.
    NTSTATUS BeginRead(void* buffer, ULONG size,
                       std::unique_ptr<streamclass::KsPendingRead>* read) override {
        if (log.begun == refuseFrom) {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        *read = std::make_unique<Pending>(log, static_cast<std::uint8_t*>(buffer), size,
                                          static_cast<std::uint8_t>(++log.begun));
        return STATUS_SUCCESS;
    }

    NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
    NTSTATUS GetState(KSSTATE*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Read(void*, ULONG, ULONG, streamclass::KsReadResult*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Property(const KSPROPERTY&, const void*, ULONG, void*, ULONG, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS ProposeDataFormat(const KSDATAFORMAT*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetDataFormat(const KSDATAFORMAT*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetMasterClock(std::shared_ptr<streamclass::KsClock>) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Close() override { return STATUS_SUCCESS; }

    Log log;
    int refuseFrom = -1;  // the number of reads begun at which BeginRead starts refusing

  private:
    // Holds a reference to the pin's Log, so the pin must outlive every pending read. In each test
    // the ReadQueue is declared after the pin and is therefore destroyed first.
    class Pending final : public streamclass::KsPendingRead {
      public:
        Pending(Log& log, std::uint8_t* buffer, ULONG size, std::uint8_t number)
            : log_(log), buffer_(buffer), size_(size), number_(number) {}
        // A read destroyed before its Wait ran counts as dropped.
        ~Pending() override { log_.dropped += collected_ ? 0 : 1; }
        // Ignores the timeout and succeeds with the full buffer reported as dataUsed.
        NTSTATUS Wait(ULONG, streamclass::KsReadResult* result) override {
            collected_ = true;
            ++log_.collected;
            std::fill(buffer_, buffer_ + size_, number_);
            result->dataUsed = size_;
            return STATUS_SUCCESS;
        }
        void Cancel() override {}
        bool NotifyOnCompletion(CompletionRoutine, void*) override { return false; }

      private:
        Log& log_;
        std::uint8_t* buffer_;
        ULONG size_;
        std::uint8_t number_;
        bool collected_ = false;
    };
};

constexpr ULONG kFrameBytes = 16;

TEST(ReadQueueTest, FramesComeInTheOrderTheReadsWereBegunAndEachReadGoesBackAfterItsFrame) {
    NumberingPin pin;
    // With depth 3, Start begins reads 1 to 3 and each Next collects the oldest. A frame's read is
    // begun again only at the following Next, so after frame 5 reads 1 to 7 have been begun.
    ReadQueue reads(pin, kFrameBytes, 3);
    ASSERT_EQ(reads.Start(), STATUS_SUCCESS);
    EXPECT_EQ(pin.log.begun, 3);
    for (int frame = 1; frame <= 5; ++frame) {
        streamclass::KsReadResult result;
        ASSERT_EQ(reads.Next(1000, &result), STATUS_SUCCESS);
        const auto data = reads.Frame(result.dataUsed);
        ASSERT_EQ(data.size(), kFrameBytes);
        EXPECT_EQ(data.front(), frame);
        EXPECT_EQ(data.back(), frame);
        // Three reads wait while the command holds a frame: the one it holds went back first.
        EXPECT_EQ(pin.log.begun, frame + 2);
    }
    // Reads 6 and 7 are still waiting and are destroyed uncollected, which gives dropped 2. Read 5
    // was collected, so it is not counted.
    reads.Clear();
    EXPECT_EQ(pin.log.dropped, 2);
    EXPECT_TRUE(reads.Frame(kFrameBytes).empty());
}

TEST(ReadQueueTest, ARefusingPinEndsTheQueueOnceTheReadsStillWaitingAreUsed) {
    NumberingPin pin;
    pin.refuseFrom = 4;  // the camera goes while the command holds frame 2
    ReadQueue reads(pin, kFrameBytes, 3);
    ASSERT_EQ(reads.Start(), STATUS_SUCCESS);
    streamclass::KsReadResult result;
    // Reads 1 to 3 come from Start and read 4 from the Next of frame 2. The Next of frame 3 finds
    // BeginRead refusing but still returns the waiting reads 3 and 4.
    for (int frame = 1; frame <= 4; ++frame) {
        ASSERT_EQ(reads.Next(1000, &result), STATUS_SUCCESS);
        EXPECT_EQ(reads.Frame(result.dataUsed).front(), frame);
    }
    // Once no read is left waiting, the refusal status comes back on every call, and no read was
    // left uncollected.
    EXPECT_EQ(reads.Next(1000, &result), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(reads.Next(1000, &result), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(pin.log.collected, 4);
    EXPECT_EQ(pin.log.dropped, 0);
}

}  // namespace
}  // namespace orcactl

// Stream requests: opening and closing pins, stream states, reads and their completion with time
// stamps and frame counters, stream properties.
#include "tests/driver/stream_fixture.h"

#include <condition_variable>

#include "driver/framework/driver_globals.h"
#include "platform/kernel/debug.h"

namespace driver_testing {
namespace {

using StreamRequestsTest = StreamTest;

TEST_F(StreamRequestsTest, StillPinNeedsTheOpenVideoPinAndItsPicture) {
    streamclass::KsPin* pin = nullptr;
    EXPECT_EQ(Open(1, Format(1, 0), &pin), STATUS_INVALID_PARAMETER);  // video pin closed
    streamclass::KsPin* video = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &video), STATUS_SUCCESS);
    EXPECT_EQ(Open(1, Format(1, 1), &pin), STATUS_INVALID_PARAMETER);  // 320 x 240 beside 640
    EXPECT_EQ(Open(1, Format(1, 0), &pin), STATUS_SUCCESS);
    EXPECT_EQ(Framework()->openCount[1], 1u);
}

TEST_F(StreamRequestsTest, ReadsWhileStoppedCompleteAtOnceWithoutData) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    std::vector<std::uint8_t> buffer(kVgaBytes);
    streamclass::KsReadResult result;
    result.dataUsed = 1;
    EXPECT_EQ(pin->Read(buffer.data(), kVgaBytes, 20000, &result), STATUS_SUCCESS);
    EXPECT_EQ(result.dataUsed, 0u);
}

TEST_F(StreamRequestsTest, VideoReadSmallerThanThePictureIsRefused) {
    streamclass::KsPin& pin = RunningVideo();
    kernel::debug::TakeOutput();
    std::vector<std::uint8_t> buffer(kVgaBytes);
    streamclass::KsReadResult result;
    EXPECT_EQ(pin.Read(buffer.data(), kVgaBytes - 1, 20000, &result),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kernel::debug::TakeOutput(), "resource not enough\n");
    EXPECT_EQ(QueuedReads(Channel(0)), 0u);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(StreamRequestsTest, PausedStreamReportsNoData) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_RUN;
    EXPECT_EQ(pin->GetState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_STOP);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(pin->GetState(&state), STATUS_NO_DATA_DETECTED);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    EXPECT_EQ(SharedLoad(Channel(0)->streaming), 0u);  // pause from stop starts nothing
}

TEST_F(StreamRequestsTest, StopCancelsWaitingReadsAndTheReadInProgress) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> inProgress = Read(pin, kVgaBytes, channel);
    std::future<ReadOutcome> waiting = Read(pin, kVgaBytes, channel);
    Scripted().Queue({kFrameStart, 0, 1, 2, 3});  // the first read starts receiving
    ASSERT_TRUE(AllSent());
    ASSERT_TRUE(Eventually([&] { return QueuedReads(channel) == 1; }));
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(inProgress.get().status, STATUS_CANCELLED);
    EXPECT_EQ(waiting.get().status, STATUS_CANCELLED);
    EXPECT_EQ(SharedLoad(channel->streaming), 0u);
    EXPECT_TRUE(TransfersDrained(channel));
}

// Times in units of the format's frame interval.
struct ClockCase {
    LONGLONG clockFrames;    // what the clock says when the frame completes
    LONGLONG expectedTime;   // presentation time
    LONGLONG pictureNumber;  // frameNumber + drop count
    LONGLONG dropCount;
};

TEST_F(StreamRequestsTest, MasterClockStampsFramesAndCountsDrops) {
    streamclass::KsPin* pin = nullptr;
    const KS_DATAFORMAT_VIDEOINFOHEADER format = Format(0, 0);
    const LONGLONG interval = format.VideoInfoHeader.AvgTimePerFrame;
    ASSERT_GT(interval, 0);
    ASSERT_EQ(Open(0, format, &pin), STATUS_SUCCESS);
    auto clock = std::make_shared<TestClock>();
    ASSERT_EQ(pin->SetMasterClock(clock), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    StreamChannel* channel = Channel(0);

    const ClockCase cases[] = {
        // Each round starts two frames (the second ends the first), so the frames read are
        // numbered 1, 3 and 5.
        {5, 5, 5, 4},  // frame 1 takes the clock as it is: 4 intervals passed without a frame
        {5, 6, 6, 3},  // the clock stood still: one interval later
        {9, 9, 9, 4},
    };
    for (const ClockCase& c : cases) {
        clock->time = c.clockFrames * interval;
        std::future<ReadOutcome> read = Read(*pin, kVgaBytes, channel);
        PushFrame(0x70, 1);
        PushFrame(0x71, 1);  // starts the next frame and so ends this one
        const ReadOutcome outcome = read.get();
        ASSERT_EQ(outcome.status, STATUS_SUCCESS);
        EXPECT_EQ(outcome.result.presentationTime.Time, c.expectedTime * interval);
        EXPECT_EQ(outcome.result.presentationTime.Numerator, 1u);
        EXPECT_EQ(outcome.result.presentationTime.Denominator, 1u);
        EXPECT_EQ(outcome.result.duration, interval);
        EXPECT_EQ(outcome.result.optionsFlags, KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT |
                                                   KSSTREAM_HEADER_OPTIONSF_TIMEVALID |
                                                   KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
        const KS_FRAME_INFO info = outcome.FrameInfo();
        EXPECT_EQ(info.PictureNumber, c.pictureNumber) << "clock " << c.clockFrames;
        EXPECT_EQ(info.DropCount, c.dropCount) << "clock " << c.clockFrames;
        EXPECT_EQ(info.ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
        // The frame that ends this one has no read: the next read waits for a fresh start.
        ASSERT_TRUE(AllSent());
        ASSERT_TRUE(Eventually([&] { return CurrentRead(channel) == nullptr; }));
    }

    KSPROPERTY_DROPPEDFRAMES_CURRENT_S dropped{};
    KSPROPERTY property{PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT,
                        KSPROPERTY_TYPE_GET};
    ULONG bytes = 0;
    // The request carries the whole record as its property part too, as kernel streaming sends it.
    ASSERT_EQ(pin->Property(
                  property, reinterpret_cast<const std::uint8_t*>(&dropped) + sizeof(KSPROPERTY),
                  sizeof(dropped) - sizeof(KSPROPERTY), &dropped, sizeof(dropped), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(dropped));
    EXPECT_EQ(dropped.PictureNumber, 9);
    EXPECT_EQ(dropped.DropCount, 4);
    EXPECT_EQ(dropped.AverageFrameSize, kVgaBytes);
    EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(StreamRequestsTest, PauseFromStopRestartsTheFrameCountPauseFromRunDoesNot) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    auto clock = std::make_shared<TestClock>();  // always 0: picture number = frame number
    ASSERT_EQ(pin->SetMasterClock(clock), STATUS_SUCCESS);
    StreamChannel* channel = Channel(0);
    auto deliver = [&] {
        std::future<ReadOutcome> read = Read(*pin, kVgaBytes, channel);
        PushFrame(0x70, 1);
        PushFrameStart();
        const ReadOutcome outcome = read.get();
        EXPECT_EQ(outcome.status, STATUS_SUCCESS);
        EXPECT_TRUE(AllSent());
        EXPECT_TRUE(Eventually([&] { return CurrentRead(channel) == nullptr; }));
        return outcome.FrameInfo().PictureNumber;
    };

    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(deliver(), 3);  // the start that ended frame 1 counted as frame 2
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(deliver(), 5);
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(deliver(), 3);
    // A capture graph goes through acquire on its way from stop to pause.
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(StreamRequestsTest, AllocatorFramingFollowsTheFormat) {
    struct Case {
        ULONG pin;
        ULONG frames;
    };
    streamclass::KsPin* video = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &video), STATUS_SUCCESS);
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(1, 0), &still), STATUS_SUCCESS);
    for (const Case& c : {Case{0, 5}, Case{1, 1}}) {
        KSALLOCATOR_FRAMING framing{};
        KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                            KSPROPERTY_TYPE_GET};
        ULONG bytes = 0;
        streamclass::KsPin* pin = c.pin == 0 ? video : still;
        ASSERT_EQ(pin->Property(property, nullptr, 0, &framing, sizeof(framing), &bytes),
                  STATUS_SUCCESS);
        EXPECT_EQ(bytes, sizeof(framing));
        EXPECT_EQ(framing.RequirementsFlags, 0x80000003u);
        EXPECT_EQ(framing.PoolType, PagedPool);
        EXPECT_EQ(framing.Frames, c.frames);
        EXPECT_EQ(framing.FrameSize, kVgaBytes);
        EXPECT_EQ(framing.FileAlignment, 0u);
    }
}

TEST_F(StreamRequestsTest, FullStreamCycleGivesBackEverything) {
    const ULONG64 poolBefore = kernel::pool::OutstandingTotal().blocks;
    const ULONG irpsBefore = kernel::OutstandingIrps();
    const ULONG threadsBefore = kernel::RunningSystemThreads();
    {
        streamclass::KsPin* pin = nullptr;
        ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
        EXPECT_EQ(kernel::RunningSystemThreads(), threadsBefore + 1);
        ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        StreamChannel* channel = Channel(0);
        for (std::uint8_t i = 0; i < 3; ++i) {
            std::future<ReadOutcome> read = Read(*pin, kVgaBytes, channel);
            const std::vector<std::uint8_t> frame = PushFrame(i, 2);
            PushFrameStart();
            EXPECT_EQ(read.get().data, frame);
        }
        std::future<ReadOutcome> leftOver = Read(*pin, kVgaBytes, channel);
        ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(leftOver.get().status, STATUS_CANCELLED);
        ASSERT_EQ(pin->Close(), STATUS_SUCCESS);
    }
    kernel::FlushWorkQueues();
    EXPECT_EQ(Framework()->channels[0], nullptr);
    EXPECT_EQ(Framework()->openCount[0], 0u);
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, poolBefore);
    EXPECT_EQ(kernel::OutstandingIrps(), irpsBefore);
    EXPECT_EQ(kernel::RunningSystemThreads(), threadsBefore);
}

TEST_F(StreamRequestsTest, ClientCancelsAWaitingReadAndTheReadInProgress) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::vector<std::uint8_t> buffer(kVgaBytes);
    streamclass::KsReadResult result;
    // Nothing arrives: the port gives up after 50 ms and cancels the queued read.
    EXPECT_EQ(pin.Read(buffer.data(), kVgaBytes, 50, &result), STATUS_CANCELLED);
    EXPECT_EQ(result.dataUsed, 0u);
    EXPECT_EQ(QueuedReads(channel), 0u);

    // A frame starts into the next read, and then stops coming.
    std::future<ReadOutcome> read = std::async(std::launch::async, [&] {
        ReadOutcome outcome;
        outcome.data.resize(kVgaBytes);
        outcome.status = pin.Read(outcome.data.data(), kVgaBytes, 1000, &outcome.result);
        return outcome;
    });
    ASSERT_TRUE(Eventually([&] { return QueuedReads(channel) == 1; }));
    Scripted().Queue({kFrameStart, 0, 9, 9, 9});
    ASSERT_TRUE(Eventually([&] { return CurrentRead(channel) != nullptr; }));
    const ReadOutcome outcome = read.get();
    EXPECT_EQ(outcome.status, STATUS_CANCELLED);
    EXPECT_EQ(outcome.result.dataUsed, 0u);
    EXPECT_EQ(CurrentRead(channel), nullptr);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(StreamRequestsTest, ReadWaitingAtCloseIsCancelled) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    std::future<ReadOutcome> read = Read(*pin, kVgaBytes, Channel(0));
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(read.get().status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace driver_testing

namespace driver_testing {
namespace {

using StreamRemovalTest = StreamTest;

TEST_F(StreamRemovalTest, UninitialisationWithOpenPinsCancelsTheirReadsAndWaitsForTheLastClose) {
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(1, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    std::future<ReadOutcome> videoRead = Read(video, kVgaBytes, Channel(0));
    std::future<ReadOutcome> stillRead = Read(*still, kVgaBytes, Channel(1));
    const LONG devices = SharedLoad(DeviceCount);

    EXPECT_EQ(Host().Stop(), STATUS_SUCCESS);
    EXPECT_EQ(videoRead.get().status, STATUS_CANCELLED);
    EXPECT_EQ(stillRead.get().status, STATUS_CANCELLED);
    EXPECT_EQ(SharedLoad(DeviceCount), devices);  // the device stays until its pins close
    EXPECT_EQ(video.Close(), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(DeviceCount), devices);
    EXPECT_EQ(still->Close(), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(DeviceCount), devices - 1);
}

TEST_F(StreamRemovalTest, SurpriseRemovalShutsRunningStreamsDown) {
    streamclass::KsPin& video = RunningVideo();
    std::future<ReadOutcome> read = Read(video, kVgaBytes, Channel(0));
    const ULONG threads = kernel::RunningSystemThreads();
    EXPECT_EQ(Host().Device()->Remove(true), STATUS_SUCCESS);
    EXPECT_EQ(read.get().status, STATUS_CANCELLED);
    EXPECT_EQ(kernel::RunningSystemThreads(), threads - 1);  // the processing thread ended
    EXPECT_EQ(video.Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace driver_testing

namespace driver_testing {
namespace {

// The oldest systems: raw frames go into five buffers taken at open, one after the other.
class OldestSystemTest : public StreamTest {
  protected:
    void BeforeStart() override { kernel::SetWdmVersion(1, 0); }
    void TearDown() override {
        Release();
        StreamTest::TearDown();
        kernel::SetWdmVersion(6, 0);
    }

    // Frames wait for the processing thread while the first one is held there; each picture is
    // the frame's raw bytes as the processing thread finds them in the read's raw buffer.
    static NTSTATUS HoldingProcess(DEVICE_OBJECT*, CameraContext*, CameraFrameContext*,
                                   PVOID frameBuffer, ULONG frameBufferLength, PVOID rawBuffer,
                                   ULONG, ULONG, ULONG* bytesReturned, ULONG rawBytes, ULONG) {
        std::unique_lock lock(mutex_);
        entered_++;
        changed_.notify_all();
        changed_.wait(lock, [] { return !holding_; });
        const ULONG bytes = std::min(rawBytes, frameBufferLength);
        std::memcpy(frameBuffer, rawBuffer, bytes);
        *bytesReturned = bytes;
        return STATUS_SUCCESS;
    }
    void Hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
        entered_ = 0;
    }
    bool HeldFrameArrived() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [] { return entered_ > 0; });
    }
    static void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline bool holding_ = false;
    static inline int entered_ = 0;
};

// Five reads hold the five buffers: a sixth finds none free and fails as a failed allocation
// would, instead of sharing the first read's buffer while that read's frame still waits to be
// processed. Each read gets its own frame.
TEST_F(OldestSystemTest, ReadsUseTheFiveBuffersTakenAtOpenEachForOneFrame) {
    ASSERT_EQ(WdmLevel, 1u);
    const kernel::pool::Usage before = kernel::pool::Outstanding(NonPagedPool);
    streamclass::KsPin& pin = RunningVideo();
    const kernel::pool::Usage opened = kernel::pool::Outstanding(NonPagedPool);
    EXPECT_GE(opened.bytes - before.bytes, 5ull * 3686400ull);
    EXPECT_NE(Context()->config.nJpegFlag & 0x04, 0);  // merged upsampling on these systems
    Framework()->callbacks.ProcessRawFrame = HoldingProcess;
    Hold();

    StreamChannel* channel = Channel(0);
    std::vector<std::future<ReadOutcome>> reads;
    for (int i = 0; i < 6; ++i) {
        reads.push_back(Read(pin, kVgaBytes, channel));
    }
    // Each waiting read holds the port's stream header, and no raw buffer of its own.
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, opened.blocks + 5);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(PushFrame(static_cast<std::uint8_t>(0x10 * (i + 1)), 2));
    }
    PushFrameStart();
    ASSERT_TRUE(HeldFrameArrived());
    Settle();
    Release();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(reads[i].get().data, frames[i]) << i;
    }
    EXPECT_EQ(reads[5].get().status, STATUS_INSUFFICIENT_RESOURCES);

    // The turn passes over a buffer whose frame is still being processed: the first read's frame
    // is held while the two reads behind it are cancelled, and the reads queued then take the
    // buffers those two gave back.
    Hold();
    std::future<ReadOutcome> held = Read(pin, kVgaBytes, channel);
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(kVgaBytes),
                                            std::vector<std::uint8_t>(kVgaBytes)};
    std::unique_ptr<streamclass::KsPendingRead> cancelled[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pin.BeginRead(buffers[i].data(), kVgaBytes, &cancelled[i]), STATUS_SUCCESS);
    }
    ASSERT_TRUE(Eventually([&] { return QueuedReads(channel) == 3; }));
    const std::vector<std::uint8_t> heldFrame = PushFrame(0x80, 2);
    PushFrameStart();
    ASSERT_TRUE(HeldFrameArrived());
    Settle();
    for (auto& read : cancelled) {
        streamclass::KsReadResult result;
        EXPECT_EQ(read->Wait(0, &result), STATUS_CANCELLED);
    }
    std::vector<std::future<ReadOutcome>> later;
    std::vector<std::vector<std::uint8_t>> laterFrames;
    for (int i = 0; i < 4; ++i) {
        later.push_back(Read(pin, kVgaBytes, channel));
    }
    for (int i = 0; i < 4; ++i) {
        laterFrames.push_back(PushFrame(static_cast<std::uint8_t>(0x90 + 0x10 * i), 2));
    }
    PushFrameStart();
    Settle();
    Release();
    EXPECT_EQ(held.get().data, heldFrame);
    for (size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(later[i].get().data, laterFrames[i]) << i;
    }

    ASSERT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, opened.blocks);
    ASSERT_EQ(pin.Close(), STATUS_SUCCESS);
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, before.blocks);
}

}  // namespace
}  // namespace driver_testing

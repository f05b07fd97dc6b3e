// Power changes in the middle of a stream, the framework interface's pipe start and stop, pipe
// resets after failed transfers, uninitialisation with streams open and surprise removal.
#include "driver/camera/camera_callbacks.h"
#include "driver/framework/adapter_request.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/framework_interface.h"
#include "tests/driver/stream_fixture.h"

namespace driver_testing {
namespace {

// Counts the camera callbacks a power change makes, passing the state ones on to the camera.
struct CallCounter {
    static inline std::atomic<int> stopCaptures{0};
    static inline std::atomic<int> saves{0};
    static inline std::atomic<int> restores{0};

    static NTSTATUS StopCapture(DEVICE_OBJECT* bus, CameraContext* context, ULONG n) {
        stopCaptures++;
        return FakeCamera::StopCapture(bus, context, n);
    }
    static NTSTATUS SaveState(DEVICE_OBJECT* bus, CameraContext* context) {
        saves++;
        return ::SaveState(bus, context);
    }
    static NTSTATUS RestoreState(DEVICE_OBJECT* bus, CameraContext* context) {
        restores++;
        return ::RestoreState(bus, context);
    }
};

class PowerTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        CallCounter::stopCaptures = 0;
        CallCounter::saves = 0;
        CallCounter::restores = 0;
        CameraCallbacks& callbacks = Framework()->callbacks;
        callbacks.StopCapture = CallCounter::StopCapture;
        callbacks.SaveState = CallCounter::SaveState;
        callbacks.RestoreState = CallCounter::RestoreState;
    }

    NTSTATUS Power(DEVICE_POWER_STATE state) { return Host().Device()->SetPowerState(state); }

    // A read that holds the frame being assembled: the frame has started and not ended.
    std::future<ReadOutcome> ReadInProgress(streamclass::KsPin& pin, StreamChannel* channel) {
        std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
        Scripted().Queue({kFrameStart, 0, 1, 2, 3});
        Scripted().Queue({kFrameMore, 0, 4, 5, 6});
        EXPECT_TRUE(Eventually([&] { return CurrentRead(channel) != nullptr; }));
        return read;
    }

    // Delivers one frame to a waiting read and checks it arrives whole.
    void ExpectFrameDelivered(std::future<ReadOutcome>& read, std::uint8_t fill) {
        WaitForSteadyStream(Channel(0));
        const std::vector<std::uint8_t> frame = PushFrame(fill, 2);
        PushFrameStart();
        const ReadOutcome outcome = read.get();
        EXPECT_EQ(outcome.status, STATUS_SUCCESS);
        EXPECT_EQ(outcome.data, frame);
    }
};

TEST_F(PowerTest, PowerDownPausesThePipeKeepingTheReadAndPowerUpResumesWithTheSameRead) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> read = ReadInProgress(pin, channel);
    ASSERT_EQ(QueuedReads(channel), 0u);
    // Counted from here: a late start's reset may have stopped and started capture once already.
    const int stopsBefore = CallCounter::stopCaptures.load();

    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(channel->streaming), 0u);
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 1u);
    EXPECT_EQ(CurrentRead(channel), nullptr);
    EXPECT_EQ(QueuedReads(channel), 1u);  // back at the head of the queue, not cancelled
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(CallCounter::stopCaptures.load(), stopsBefore + 1);
    EXPECT_EQ(CallCounter::saves.load(), 1);
    EXPECT_EQ(Host().Bus().PendingIrps(Host().PhysicalDevice()), 0u);

    // The port lost its power meanwhile: the power-up enables it again.
    Host().Bus().SetPortEnabled(Host().PhysicalDevice(), false);
    const size_t packetsBefore = Scripted().FrameCount();
    const std::uint64_t lastFrame = Scripted().FrameAt(packetsBefore - 1);
    const int startsBefore = FakeCamera::captureStarts.load();
    const ULONG lateBefore = Host().Bus().BadStartFrames();
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_TRUE(Host().Bus().IsPortEnabled(Host().PhysicalDevice()));
    EXPECT_EQ(CallCounter::restores.load(), 1);
    // The power-up starts capture once (a loaded machine may add the reset of a late start).
    ExpectOneResetBesidesLateStarts(startsBefore, lateBefore);
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u);
    EXPECT_EQ(SharedLoad(channel->streaming), 1u);
    ASSERT_TRUE(Eventually([&] { return Scripted().FrameCount() > packetsBefore; }));
    EXPECT_GT(Scripted().FrameAt(packetsBefore), lastFrame);  // from a fresh bus frame

    // The frame cut by the power-down is lost; the same read takes the next one.
    ExpectFrameDelivered(read, 0x70);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, OnlyAPowerDownFromD0PausesThePipe) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    struct Step {
        DEVICE_POWER_STATE state;
        ULONG streaming;
        int stopCaptures;
        int saves;
    };
    const int stopsBefore = CallCounter::stopCaptures.load();  // a late start's reset may count
    const Step steps[] = {
        {PowerDeviceD2, 1, 0, 0},
        {PowerDeviceD3, 1, 0, 0},  // from D2: nothing stops, nothing is saved
        {PowerDeviceD1, 1, 0, 0},
        {PowerDeviceD0, 1, 0, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Power(step.state), STATUS_SUCCESS) << step.state;
        EXPECT_EQ(Framework()->powerState, static_cast<ULONG>(step.state));
        EXPECT_EQ(SharedLoad(channel->streaming), step.streaming) << step.state;
        EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u) << step.state;
        EXPECT_EQ(CallCounter::stopCaptures.load(), stopsBefore + step.stopCaptures) << step.state;
        EXPECT_EQ(CallCounter::saves.load(), step.saves) << step.state;
    }
    EXPECT_EQ(CallCounter::restores.load(), 0);  // D1 to D0 restores nothing
    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    ExpectFrameDelivered(read, 0x30);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, PowerUpOfARunningPipePausesItAroundTheRestoreAndTheStreamGoesOn) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    ASSERT_EQ(Power(PowerDeviceD2), STATUS_SUCCESS);
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);  // the pipe still runs
    const ULONG recoveries = SharedLoad(Framework()->pipeRecoveries);
    const ULONG lateBefore = Host().Bus().BadStartFrames();
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);  // restored: the interface is selected anew
    EXPECT_EQ(CallCounter::restores.load(), 1);
    // The transfers were back before the pipe records changed, and the pipe runs again at once:
    // no transfer failed, no reset. (A loaded machine may hold the restarted pipe's thread back
    // past a transfer's start frame: the bus refuses that transfer, and its reset is the only
    // one allowed.)
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u);
    EXPECT_EQ(SharedLoad(channel->streaming), 1u);
    if (Host().Bus().BadStartFrames() == lateBefore) {
        EXPECT_EQ(SharedLoad(channel->transferError), 0u);
        EXPECT_EQ(SharedLoad(Framework()->resetPending[0]), -1);
    }
    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    ExpectFrameDelivered(read, 0x31);
    const ULONG late = Host().Bus().BadStartFrames() - lateBefore;
    EXPECT_LE(SharedLoad(Framework()->pipeRecoveries) - recoveries, late) << late << " late starts";
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, OutOfRangeStatesAreRefusedAndStillRecorded) {
    const DEVICE_POWER_STATE states[] = {PowerDeviceUnspecified, PowerDeviceMaximum,
                                         static_cast<DEVICE_POWER_STATE>(17)};
    for (DEVICE_POWER_STATE state : states) {
        EXPECT_EQ(Power(state), STATUS_INVALID_PARAMETER) << state;
        EXPECT_EQ(Framework()->powerState, static_cast<ULONG>(state));
    }
    EXPECT_EQ(CallCounter::saves.load() + CallCounter::restores.load(), 0);
    EXPECT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
}

TEST_F(PowerTest, PowerUpWithoutAnyStreamWritesNoFormatRegisters) {
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    Camera().ClearTrace();
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(CallCounter::restores.load(), 1);
    for (const sim::ControlRecord& record : Camera().Trace()) {
        // Vendor requests only: no register write of a format nobody opened.
        EXPECT_NE(record.setup.bmRequestType & 0x60, 0x40)
            << "vendor request wValue " << record.setup.wValue << " wIndex " << record.setup.wIndex;
    }
    EXPECT_EQ(Camera().AlternateSetting(), 0);
}

TEST_F(PowerTest, PowerUpStepsDownWhenTheBusRefusesTheSettingInUseAndFailsWhenItRefusesAll) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    ASSERT_EQ(Camera().AlternateSetting(), 2);
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    Camera().RefuseAlternateSetting(2);
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Camera().AlternateSetting(), 1);
    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    ExpectFrameDelivered(read, 0x41);
    EXPECT_EQ(Scripted().PacketCapacity(), 768u);

    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    Camera().RefuseAlternateSettings({1, 2});
    EXPECT_EQ(Power(PowerDeviceD0), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Framework()->powerState, static_cast<ULONG>(PowerDeviceD0));
    Camera().AcceptAllAlternateSettings();
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, PowerDownKeepsTheReadsQueuedBehindTheOneInProgressInTheirOrder) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::vector<std::future<ReadOutcome>> reads;
    reads.push_back(ReadInProgress(pin, channel));
    reads.push_back(Read(pin, kVgaBytes, channel));
    reads.push_back(Read(pin, kVgaBytes, channel));
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(QueuedReads(channel), 3u);
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    WaitForSteadyStream(channel);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint8_t fill : {0x81, 0x82, 0x83}) {
        frames.push_back(PushFrame(fill, 2));
    }
    PushFrameStart();
    for (size_t i = 0; i < reads.size(); ++i) {
        const ReadOutcome outcome = reads[i].get();
        EXPECT_EQ(outcome.status, STATUS_SUCCESS) << i;
        EXPECT_EQ(outcome.data, frames[i]) << "read " << i;
    }
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

// ---- the stream's states across power changes ----------------------------------------------

TEST_F(PowerTest, APowerCycleStartsNoPipeTheClientDidNotRun) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> read = Read(*pin, kVgaBytes, channel);
    const int startsBefore = FakeCamera::captureStarts.load();

    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u);
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(channel->streaming), 0u);
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u);
    // Capture, stopped by the power-down, runs again for the frames to come.
    EXPECT_EQ(FakeCamera::captureStarts.load(), startsBefore + 1);
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Run from here delivers as ever.
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ExpectFrameDelivered(read, 0x61);
    EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, StopWhilePowerDownPausedThePipeCancelsItsReadsAndThePowerUpLeavesItStopped) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> read = ReadInProgress(pin, channel);
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(SharedLoad(channel->pipeStopped), 1u);

    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    const ReadOutcome outcome = read.get();
    EXPECT_EQ(outcome.status, STATUS_CANCELLED);
    EXPECT_EQ(outcome.result.dataUsed, 0u);
    EXPECT_EQ(SharedLoad(channel->pipeStopped), 0u);

    const size_t packetsBefore = Scripted().FrameCount();
    ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(channel->streaming), 0u);
    EXPECT_EQ(Scripted().FrameCount(), packetsBefore);

    ASSERT_EQ(pin.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::future<ReadOutcome> next = Read(pin, kVgaBytes, channel);
    ExpectFrameDelivered(next, 0x62);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PowerTest, RunSetWhilePoweredDownStartsTheStreamAtPowerUp) {
    for (const DEVICE_POWER_STATE low : {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3}) {
        SCOPED_TRACE(low);
        streamclass::KsPin* pin = nullptr;
        ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
        ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        StreamChannel* channel = Channel(0);
        ASSERT_EQ(Power(low), STATUS_SUCCESS);
        // Nothing starts without power; the state is recorded all the same.
        EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        EXPECT_EQ(SharedLoad(channel->streaming), 0u);
        EXPECT_EQ(SharedLoad(channel->state), KSSTATE_RUN);

        ASSERT_EQ(Power(PowerDeviceD0), STATUS_SUCCESS);
        EXPECT_EQ(SharedLoad(channel->streaming), 1u);
        std::future<ReadOutcome> read = Read(*pin, kVgaBytes, channel);
        ExpectFrameDelivered(read, 0x63);
        EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    }
}

// ---- the framework interface's start/stop entry
// ---------------------------------------------------

TEST_F(PowerTest, InterfaceEntryStartsAndStopsThePipeAtOnceOrFromAWorker) {
    StartStopIsoPipeEntry entry = Context()->frameworkInterface.startStopIsoPipe;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(Context(), TRUE), STATUS_SUCCESS);  // no video stream: nothing to do
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);

    EXPECT_EQ(entry(Context(), FALSE), STATUS_INVALID_PARAMETER);  // already running
    EXPECT_EQ(entry(Context(), TRUE), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(channel->streaming), 0u);
    EXPECT_EQ(entry(Context(), TRUE), STATUS_INVALID_PARAMETER);  // already stopped

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    kernel::pool::FailNextAllocationOnThisThread();
    const NTSTATUS refused = entry(Context(), FALSE);
    const NTSTATUS queued = entry(Context(), FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(refused, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(queued, STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return SharedLoad(channel->streaming) != 0; }));
    kernel::FlushWorkQueues();
    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    ExpectFrameDelivered(read, 0x52);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

// ---- resets ------------------------------------------------------------------------------------

TEST_F(PowerTest, TwoFailuresAtOnceScheduleOneReset) {
    // Counted from before the start: a transfer the bus refused for its start frame while the
    // stream was starting may have brought a reset that is still pending below.
    const ULONG lateBefore = Host().Bus().BadStartFrames();
    RunningVideo();
    StreamChannel* channel = Channel(0);
    const int startsBefore = FakeCamera::captureStarts.load();
    // The worker waits for callLock, so the first reset is still pending at the second failure.
    AcquireLock(&Framework()->callLock);
    const BOOLEAN first = ScheduleReset(Framework(), channel);
    EXPECT_EQ(ScheduleReset(Framework(), channel), FALSE);
    if (Host().Bus().BadStartFrames() == lateBefore) {
        EXPECT_EQ(first, TRUE);  // on a loaded machine a late start's reset may have come first
    }
    EXPECT_EQ(SharedLoad(Framework()->resetPending[0]), 0);
    ReleaseLock(&Framework()->callLock);
    ASSERT_TRUE(Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
    ExpectOneResetBesidesLateStarts(startsBefore, lateBefore);
    EXPECT_EQ(SharedLoad(channel->streaming), 1u);
}

TEST_F(PowerTest, AResetWithoutMemoryIsDroppedAndTheNextFailureMayScheduleOne) {
    RunningVideo();
    StreamChannel* channel = Channel(0);
    // The streaming threads allocate too: only this thread's allocation is to fail.
    kernel::pool::FailNextAllocationOnThisThread();
    EXPECT_EQ(ScheduleReset(Framework(), channel), TRUE);
    EXPECT_EQ(SharedLoad(Framework()->resetPending[0]), -1);
    const int startsBefore = FakeCamera::captureStarts.load();
    EXPECT_EQ(ScheduleReset(Framework(), channel), TRUE);
    ASSERT_TRUE(Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
    // The reset ran: the capture started again. (On a loaded machine the restarted stream's
    // first transfers may miss their frames and bring one more reset.)
    EXPECT_GE(FakeCamera::captureStarts.load(), startsBefore + 1);
}

// The work queue's one worker is held by an item of the test, so a scheduled reset waits.
struct HeldWorkQueue {
    WORK_QUEUE_ITEM item{};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};

    static void Hold(PVOID parameter) {
        auto* self = static_cast<HeldWorkQueue*>(parameter);
        self->running = true;
        self->released.wait();
    }
    void Queue() {
        ExInitializeWorkItem(&item, Hold, this);
        ExQueueWorkItem(&item, CriticalWorkQueue);
    }
};

TEST_F(PowerTest, CloseWaitsForTheStreamsPendingResetBeforeItsChannelGoes) {
    streamclass::KsPin& pin = RunningVideo();
    HeldWorkQueue queue;
    queue.Queue();
    ASSERT_TRUE(Eventually([&] { return queue.running.load(); }));
    ASSERT_EQ(ScheduleReset(Framework(), Channel(0)), TRUE);
    auto close = std::async(std::launch::async, [&] { return pin.Close(); });
    // Everything else of the close is done in far less; it is the reset it waits for.
    EXPECT_EQ(close.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    queue.release.set_value();
    EXPECT_EQ(close.get(), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(Framework()->resetPending[0]), -1);
}

TEST_F(PowerTest, AResetWhoseTransfersDoNotComeBackIsAbandonedAfterItsDrainTime) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    // Without the watchdog nobody sees the transfers back.
    DisarmWatchdog(channel);
    const int startsBefore = FakeCamera::captureStarts.load();
    ASSERT_EQ(ScheduleReset(Framework(), channel), TRUE);
    ASSERT_TRUE(Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
    EXPECT_EQ(SharedLoad(channel->requestFlags) & kRequestReset, 0u);
    EXPECT_EQ(FakeCamera::captureStarts.load(), startsBefore);  // no restart
    EXPECT_EQ(SharedLoad(channel->streaming), 1u);
    ArmWatchdog(channel);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

// ---- uninitialisation and removal
// ----------------------------------------------------------------

TEST_F(PowerTest, UninitialisationInD3WithTheStillOpenDefersTearDownAndRestartsNothing) {
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(0, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    std::future<ReadOutcome> stillRead = Read(*still, kVgaBytes, Channel(1));
    ASSERT_EQ(Power(PowerDeviceD3), STATUS_SUCCESS);
    const LONG devices = SharedLoad(DeviceCount);
    const int restoresBefore = CallCounter::restores.load();
    Camera().ClearTrace();

    EXPECT_EQ(Host().Device()->Remove(false), STATUS_SUCCESS);
    // The power-up the uninitialisation asked for is recorded, and nothing reached the camera.
    EXPECT_EQ(Host().Bus().LastDevicePowerState(Host().PhysicalDevice()), PowerDeviceD0);
    EXPECT_EQ(CallCounter::restores.load(), restoresBefore);
    EXPECT_TRUE(Camera().Trace().empty());
    EXPECT_EQ(stillRead.get().status, STATUS_CANCELLED);
    EXPECT_EQ(SharedLoad(DeviceCount), devices);
    EXPECT_EQ(video.Close(), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(DeviceCount), devices);  // the still stream is still open
    EXPECT_EQ(still->Close(), STATUS_SUCCESS);
    EXPECT_EQ(SharedLoad(DeviceCount), devices - 1);
}

TEST_F(PowerTest, UnplugCancelsEveryReadOnceAndLaterReadsAndClosesStillWork) {
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(0, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<std::future<ReadOutcome>> reads;
    reads.push_back(ReadInProgress(video, Channel(0)));
    reads.push_back(Read(video, kVgaBytes, Channel(0)));
    reads.push_back(Read(video, kVgaBytes, Channel(0)));
    reads.push_back(Read(*still, kVgaBytes, Channel(1)));
    const ULONG threads = kernel::RunningSystemThreads();

    EXPECT_EQ(Host().Unplug(), STATUS_SUCCESS);
    for (auto& read : reads) {
        EXPECT_EQ(read.get().status, STATUS_CANCELLED);
    }
    EXPECT_EQ(kernel::RunningSystemThreads(), threads - 1);  // the processing thread ended
    EXPECT_EQ(Host().Bus().PendingIrps(Host().PhysicalDevice()), 0u);

    ReadOutcome late;
    late.data.assign(kVgaBytes, 0);
    const NTSTATUS lateStatus = video.Read(late.data.data(), kVgaBytes, 2000, &late.result);
    EXPECT_FALSE(NT_SUCCESS(lateStatus));
    EXPECT_NE(lateStatus, STATUS_PENDING);
    EXPECT_EQ(still->Close(), STATUS_SUCCESS);
    EXPECT_EQ(video.Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace driver_testing

namespace driver_testing {
namespace {

using RemovalTest = DriverTest;

TEST_F(RemovalTest, UnplugOfAnIdleCameraLeavesNothing) {
    Started();
    EXPECT_EQ(Host().Unplug(), STATUS_SUCCESS);
    std::unique_ptr<streamclass::KsFilter> filter;
    EXPECT_EQ(Host().OpenFilter(&filter), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
}  // namespace driver_testing

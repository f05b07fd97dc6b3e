// The isochronous transfer engine: transfer layout and start frames, the packet walk and its frame
// boundaries, still frames, failed transfers and the pending count of each transfer.
#include "tests/driver/stream_fixture.h"

namespace driver_testing {
namespace {

using IsoEngineTest = StreamTest;

TEST_F(IsoEngineTest, TransfersCoverThirtyTwoPacketsAndStartTenAndFortyTwoFramesAhead) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    StreamChannel* channel = Channel(0);
    ASSERT_NE(channel, nullptr);
    // One allocation per transfer: a sync byte per packet, then 32 packets of 1024 bytes.
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(channel->transfers[i].bufferSize, 32u + 32u * 1024u) << "transfer " << i;
    }
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    const ULONG lateBefore = Host().Bus().BadStartFrames();
    const std::uint64_t before = Host().Bus().CurrentFrame();
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    const std::uint64_t after = Host().Bus().CurrentFrame();
    ASSERT_TRUE(Eventually([&] { return Scripted().Frames().size() >= 64; }));

    const std::vector<std::uint64_t> frames = Scripted().Frames();
    const std::uint64_t first = frames[0];
    EXPECT_GE(first, before + 10);
    // A loaded machine may hold a transfer back past its start frame: the bus refuses it and the
    // driver resets the pipe, so the packets that follow come later. The first transfer the bus
    // took has consecutive packets in any case.
    const bool late = Host().Bus().BadStartFrames() != lateBefore;
    if (!late) {
        EXPECT_LE(first, after + 10);
    }
    for (size_t i = 0; i < (late ? 32u : 64u); ++i) {
        EXPECT_EQ(frames[i], first + i) << "packet " << i;  // the second transfer at +42
    }
    EXPECT_EQ(Scripted().PacketCapacity(), 1024u);  // alternate setting 2 for 640 pixels
    EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, FrameWithoutAWaitingReadIsDroppedAndTheNextStartTakesARead) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    PushFrame(0x10);  // nobody reads this one
    ASSERT_TRUE(AllSent());
    EXPECT_EQ(CurrentRead(channel), nullptr);

    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    const std::vector<std::uint8_t> expected = PushFrame(0x40, 4);
    PushFrameStart();
    const ReadOutcome outcome = read.get();
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.data, expected);
    EXPECT_EQ(outcome.result.dataUsed, 400u);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, ReadsReceiveConsecutiveFramesInOrder) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> first = Read(pin, kVgaBytes, channel);
    std::future<ReadOutcome> second = Read(pin, kVgaBytes, channel);
    const std::vector<std::uint8_t> one = PushFrame(0x20, 2);
    const std::vector<std::uint8_t> two = PushFrame(0x60, 5, 0, 1000);
    PushFrameStart();
    EXPECT_EQ(first.get().data, one);
    EXPECT_EQ(second.get().data, two);
    EXPECT_GE(FakeCamera::newFrames.load(), 2);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, FrameTheCameraDropsIsCancelled) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    std::future<ReadOutcome> dropped = Read(pin, kVgaBytes, channel);
    std::future<ReadOutcome> next = Read(pin, kVgaBytes, channel);
    PushFrame(0x20, 3, kPacketDropFrame);
    const std::vector<std::uint8_t> good = PushFrame(0x30, 2);
    PushFrameStart();
    const ReadOutcome cancelled = dropped.get();
    EXPECT_EQ(cancelled.status, STATUS_CANCELLED);
    EXPECT_EQ(cancelled.result.dataUsed, 0u);
    EXPECT_EQ(next.get().data, good);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, StillFrameGoesToTheVideoReadAndToAWaitingStillRead) {
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(0, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_RUN), STATUS_SUCCESS);

    // Without a still read only the video read completes.
    std::future<ReadOutcome> plain = Read(video, kVgaBytes, Channel(0));
    const std::vector<std::uint8_t> first = PushFrame(0x11, 2, kPacketFrameIsStill);
    PushFrameStart();
    EXPECT_EQ(plain.get().data, first);

    std::future<ReadOutcome> tooSmall = Read(*still, 100, Channel(1));
    std::future<ReadOutcome> videoRead = Read(video, kVgaBytes, Channel(0));
    const std::vector<std::uint8_t> picture = PushFrame(0x22, 3, kPacketFrameIsStill);
    PushFrameStart();
    EXPECT_EQ(videoRead.get().data, picture);
    // 300 bytes do not fit into 100: the still read keeps waiting.
    EXPECT_EQ(QueuedReads(Channel(1)), 1u);
    EXPECT_EQ(tooSmall.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // A smaller still picture fits it.
    std::future<ReadOutcome> videoRead2 = Read(video, kVgaBytes, Channel(0));
    const std::vector<std::uint8_t> small = PushFrame(0x33, 1, kPacketFrameIsStill, 60);
    PushFrameStart();
    EXPECT_EQ(videoRead2.get().data, small);
    const ReadOutcome stillOutcome = tooSmall.get();
    EXPECT_EQ(stillOutcome.status, STATUS_SUCCESS);
    EXPECT_EQ(stillOutcome.data, small);

    EXPECT_EQ(still->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(video.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, AnnouncedStillFrameGoesStraightIntoAStillRead) {
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(0, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::future<ReadOutcome> stillRead = Read(*still, kVgaBytes, Channel(1));
    std::future<ReadOutcome> videoRead = Read(video, kVgaBytes, Channel(0));

    // A damaged still keeps its read waiting for the next still.
    PushFrame(0x10, 2, kPacketNextIsStill | kPacketDropFrame);
    const std::vector<std::uint8_t> picture = PushFrame(0x20, 3, kPacketNextIsStill);
    const std::vector<std::uint8_t> frame = PushFrame(0x30, 2);
    PushFrameStart();
    const ReadOutcome stillOutcome = stillRead.get();
    EXPECT_EQ(stillOutcome.status, STATUS_SUCCESS);
    EXPECT_EQ(stillOutcome.data, picture);
    const ReadOutcome videoOutcome = videoRead.get();
    EXPECT_EQ(videoOutcome.data, frame);  // the stills never reached the video read
    EXPECT_EQ(still->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(video.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

// The camera turns the raw bytes into the picture, and fails frames that begin with kFailedFrame.
constexpr std::uint8_t kFailedFrame = 0xBD;
NTSTATUS FailMarkedFrames(DEVICE_OBJECT*, CameraContext*, CameraFrameContext*, PVOID frameBuffer,
                          ULONG frameBufferLength, PVOID rawBuffer, ULONG, ULONG,
                          ULONG* bytesReturned, ULONG rawBytes, ULONG) {
    if (frameBuffer == nullptr || rawBuffer == nullptr || bytesReturned == nullptr) {
        return STATUS_SUCCESS;
    }
    if (rawBytes != 0 && *static_cast<const std::uint8_t*>(rawBuffer) == kFailedFrame) {
        *bytesReturned = 0;
        return STATUS_CANCELLED;
    }
    *bytesReturned = std::min(rawBytes, frameBufferLength);
    std::memcpy(frameBuffer, rawBuffer, *bytesReturned);
    return STATUS_SUCCESS;
}

// A still read takes a picture that fills it exactly, and no frame the camera failed.
TEST_F(IsoEngineTest, AStillReadWaitsForAGoodStillAndTakesOneOfExactlyItsSize) {
    Framework()->callbacks.ProcessRawFrame = FailMarkedFrames;
    streamclass::KsPin& video = RunningVideo();
    streamclass::KsPin* still = nullptr;
    ASSERT_EQ(Open(1, Format(0, 0), &still), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(still->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::future<ReadOutcome> stillRead = Read(*still, 300, Channel(1));

    std::future<ReadOutcome> failedRead = Read(video, kVgaBytes, Channel(0));
    PushFrame(kFailedFrame, 3, kPacketFrameIsStill);
    PushFrameStart();
    EXPECT_EQ(failedRead.get().status, STATUS_CANCELLED);
    EXPECT_EQ(QueuedReads(Channel(1)), 1u);

    std::future<ReadOutcome> videoRead = Read(video, kVgaBytes, Channel(0));
    const std::vector<std::uint8_t> picture = PushFrame(0x44, 3, kPacketFrameIsStill);
    PushFrameStart();
    EXPECT_EQ(videoRead.get().data, picture);
    const ReadOutcome outcome = stillRead.get();
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.data, picture);
    EXPECT_EQ(still->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(video.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, AStillFrameSignalsTheButtonEventToAnEnabledClient) {
    const KSEVENT button{KSEVENTSETID_VIDCAPTOSTI, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER,
                         KSEVENT_TYPE_ENABLE};
    streamclass::KsPin& video = RunningVideo();
    auto stillFrame = [&] {
        std::future<ReadOutcome> read = Read(video, kVgaBytes, Channel(0));
        PushFrame(0x60, 2, kPacketFrameIsStill);
        PushFrameStart();
        EXPECT_EQ(read.get().status, STATUS_SUCCESS);
    };
    stillFrame();  // nobody listens yet: nothing is kept for a later client
    std::unique_ptr<streamclass::KsEvent> event;
    ASSERT_EQ(Filter().EnableEvent(button, &event), STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_TIMEOUT);

    stillFrame();
    EXPECT_EQ(event->Wait(5000), STATUS_SUCCESS);
    // A plain frame is no press.
    std::future<ReadOutcome> read = Read(video, kVgaBytes, Channel(0));
    PushFrame(0x61, 2);
    PushFrameStart();
    EXPECT_EQ(read.get().status, STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_TIMEOUT);
    event.reset();
    EXPECT_EQ(video.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, AFailedTransferLeadsToOneResetAndStreamingResumes) {
    // Late starts are counted from before the stream starts: one then may bring a reset that
    // restarts the capture only after the count below is taken.
    const ULONG lateBefore = Host().Bus().BadStartFrames();
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    ASSERT_TRUE(Eventually([&] { return Scripted().Frames().size() >= 32; }));
    const int startsBefore = FakeCamera::captureStarts.load();
    Scripted().FailTransfers(1);
    // The recovery restarts capture and the transfers from a fresh frame number.
    ASSERT_TRUE(Eventually([&] { return FakeCamera::captureStarts.load() > startsBefore; }));
    ASSERT_TRUE(Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
    ExpectOneResetBesidesLateStarts(startsBefore, lateBefore);
    // A late start of the restarted pipe fails a transfer of its own, whose reset may be under way.
    if (Host().Bus().BadStartFrames() == lateBefore) {
        EXPECT_EQ(SharedLoad(channel->transferError), 0u);
    }
    EXPECT_EQ(SharedLoad(channel->streaming), 1u);

    std::future<ReadOutcome> read = Read(pin, kVgaBytes, channel);
    const std::vector<std::uint8_t> frame = PushFrame(0x50, 2);
    PushFrameStart();
    const ReadOutcome outcome = read.get();
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.data, frame);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(IsoEngineTest, ASendTheBusFailsAtOnceCountsItsTransferBackOnce) {
    streamclass::KsPin& pin = RunningVideo();
    StreamChannel* channel = Channel(0);
    ASSERT_TRUE(Eventually([&] { return Scripted().Frames().size() >= 32; }));
    const int startsBefore = FakeCamera::captureStarts.load();
    // Unplugged: transfers in flight end with an error, and the recovery's new transfers are
    // refused by the bus before IofCallDriver returns.
    Host().Bus().Detach(Host().PhysicalDevice());
    ASSERT_TRUE(Eventually([&] { return FakeCamera::captureStarts.load() > startsBefore; }));
    ASSERT_TRUE(Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
    for (const IsoTransfer& transfer : channel->transfers) {
        EXPECT_EQ(SharedLoad(const_cast<ULONG&>(transfer.pending)), 0u);
    }
    EXPECT_TRUE(TransfersDrained(channel));
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

}  // namespace
}  // namespace driver_testing

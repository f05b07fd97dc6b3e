// Requests of a second thread beside the frame path: capture stopped or restarted while a frame is
// being processed, a still pin opened while the video pin closes, a pin opened twice.
#include "driver/camera/camera_callbacks.h"
#include "platform/kernel/pool.h"
#include "tests/driver/stream_fixture.h"

namespace driver_testing {
namespace {

using namespace std::chrono_literals;

// A camera whose frame processing can be held, and whose capture start and stop note whether they
// ran while a frame was being processed.
struct HeldFrameCamera {
    static inline std::atomic<bool> holdNext{false};
    static inline std::atomic<bool> inFrame{false};
    static inline std::atomic<int> captureCalls{0};
    static inline std::atomic<int> captureCallsInFrame{0};

    static void Reset() {
        holdNext = false;
        inFrame = false;
        captureCalls = 0;
        captureCallsInFrame = 0;
    }

    static void NoteCaptureCall() {
        if (inFrame) {
            captureCallsInFrame++;
        }
        captureCalls++;
    }

    static NTSTATUS StartCapture(DEVICE_OBJECT* bus, CameraContext* context, ULONG n) {
        NoteCaptureCall();
        return FakeCamera::StartCapture(bus, context, n);
    }
    static NTSTATUS StopCapture(DEVICE_OBJECT* bus, CameraContext* context, ULONG n) {
        NoteCaptureCall();
        return FakeCamera::StopCapture(bus, context, n);
    }

    // The raw bytes are the picture. A held frame stays here until a capture routine runs beside
    // it or, when none can, for 300 ms.
    static NTSTATUS ProcessRawFrame(DEVICE_OBJECT*, CameraContext*, CameraFrameContext*,
                                    PVOID frameBuffer, ULONG frameBufferLength, PVOID rawBuffer,
                                    ULONG, ULONG, ULONG* bytesReturned, ULONG rawBytes, ULONG) {
        if (frameBuffer == nullptr || rawBuffer == nullptr || bytesReturned == nullptr) {
            return STATUS_SUCCESS;
        }
        if (holdNext.exchange(false)) {
            const int callsBefore = captureCalls.load();
            inFrame = true;
            const auto limit = std::chrono::steady_clock::now() + 300ms;
            while (captureCalls.load() == callsBefore && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(1ms);
            }
            inFrame = false;
        }
        *bytesReturned = std::min(rawBytes, frameBufferLength);
        std::memcpy(frameBuffer, rawBuffer, *bytesReturned);
        return STATUS_SUCCESS;
    }
};

class StreamRaceTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        HeldFrameCamera::Reset();
        CameraCallbacks& callbacks = Framework()->callbacks;
        callbacks.ProcessRawFrame = HeldFrameCamera::ProcessRawFrame;
        callbacks.StartCapture = HeldFrameCamera::StartCapture;
        callbacks.StopCapture = HeldFrameCamera::StopCapture;
    }

    // A frame delivered to a waiting read is held in processing; returns the read.
    std::future<ReadOutcome> HoldAFrame(streamclass::KsPin& pin) {
        std::future<ReadOutcome> read = Read(pin, kVgaBytes, Channel(0));
        HeldFrameCamera::holdNext = true;
        PushFrame(0x21, 2);
        PushFrameStart();
        EXPECT_TRUE(Eventually([] { return HeldFrameCamera::inFrame.load(); }));
        return read;
    }
};

TEST_F(StreamRaceTest, CaptureIsNeverStoppedOrRestartedWhileAFrameIsProcessed) {
    enum class Action { PowerDown, PipeReset, Close };
    struct Case {
        const char* what;
        Action action;
    };
    const Case cases[] = {
        {"power-down", Action::PowerDown},
        {"pipe reset", Action::PipeReset},
        {"close", Action::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        streamclass::KsPin& pin = RunningVideo();
        std::future<ReadOutcome> read = HoldAFrame(pin);
        const int callsBefore = HeldFrameCamera::captureCalls.load();
        switch (c.action) {
            case Action::PowerDown:
                EXPECT_EQ(Host().Device()->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
                break;
            case Action::PipeReset:
                // FALSE on a loaded machine when a late start's reset is already pending: that
                // one runs as well.
                ScheduleReset(Framework(), Channel(0));
                EXPECT_TRUE(
                    Eventually([&] { return SharedLoad(Framework()->resetPending[0]) == -1; }));
                break;
            case Action::Close:
                pin.Close();
                break;
        }
        EXPECT_GT(HeldFrameCamera::captureCalls.load(), callsBefore) << "no capture call made";
        EXPECT_EQ(HeldFrameCamera::captureCallsInFrame.load(), 0);
        // The held frame still reaches its read.
        const ReadOutcome outcome = read.get();
        EXPECT_EQ(outcome.status, STATUS_SUCCESS);
        EXPECT_EQ(outcome.data.size(), 200u);
        if (Host().Device()->SetPowerState(PowerDeviceD0) != STATUS_SUCCESS) {
            ADD_FAILURE() << "power-up failed";
        }
        pin.Close();
        HeldFrameCamera::Reset();
    }
}

TEST_F(StreamRaceTest, StillOpenedWhileTheVideoPinClosesIsRefused) {
    streamclass::KsPin& video = RunningVideo();
    const KS_DATAFORMAT_VIDEOINFOHEADER format = Format(0, 0);
    std::promise<void> closed;
    std::shared_future<void> closedFuture = closed.get_future().share();
    std::atomic<bool> held{false};
    // The opening thread stops at the driver's copy of the still format, after the checks that
    // need no lock, until the video pin is closed.
    const SIZE_T formatCopyBytes =
        offsetof(KS_VIDEOINFOHEADER, bmiHeader) + sizeof(KS_BITMAPINFOHEADER);
    auto opener = std::async(std::launch::async, [&] {
        kernel::pool::SetAllocationHookOnThisThread([&](POOL_TYPE, SIZE_T bytes) {
            if (bytes == formatCopyBytes && !held.exchange(true)) {
                closedFuture.wait_for(5s);
            }
        });
        std::unique_ptr<streamclass::KsPin> still;
        const NTSTATUS status = Filter().OpenPin(1, &format.DataFormat, &still);
        kernel::pool::SetAllocationHookOnThisThread({});
        return status;
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    EXPECT_EQ(video.Close(), STATUS_SUCCESS);
    closed.set_value();
    EXPECT_EQ(opener.get(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Channel(1), nullptr);
}

TEST_F(StreamRaceTest, ASecondOpenOfARunningPinIsRefusedAndChangesNothing) {
    streamclass::KsPin& pin = RunningVideo();
    ASSERT_EQ(Camera().AlternateSetting(), 2);
    // 320 x 240 would take alternate setting 1.
    streamclass::KsPin* second = nullptr;
    EXPECT_EQ(Open(0, Format(0, 1), &second), STATUS_DEVICE_BUSY);
    EXPECT_EQ(Context()->savedInterface->AlternateSetting, 2);
    ASSERT_EQ(Host().Device()->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(Host().Device()->SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Camera().AlternateSetting(), 2);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(pin.Close(), STATUS_SUCCESS);
    // Once closed, the pin opens again.
    streamclass::KsPin* again = nullptr;
    EXPECT_EQ(Open(0, Format(0, 0), &again), STATUS_SUCCESS);
}

TEST_F(StreamRaceTest, AVideoOpenTheBusRefusesLeavesTheSavedSettingAsItWas) {
    streamclass::KsPin& pin = RunningVideo();
    EXPECT_EQ(pin.Close(), STATUS_SUCCESS);
    const UCHAR before = Context()->savedInterface->AlternateSetting;
    Camera().RefuseAlternateSettings({1, 2});
    streamclass::KsPin* refused = nullptr;
    EXPECT_FALSE(NT_SUCCESS(Open(0, Format(0, 1), &refused)));
    EXPECT_EQ(Context()->savedInterface->AlternateSetting, before);
    Camera().AcceptAllAlternateSettings();
}

}  // namespace
}  // namespace driver_testing

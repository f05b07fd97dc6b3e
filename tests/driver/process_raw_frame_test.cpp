// Frame processing: the order of its steps and what reaches the client and the camera.
#include "driver/pipeline/process_raw_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/jpeg_decode.h"
#include "tests/driver/driver_fixture.h"
#include "tests/support/test_jpeg.h"

namespace {

// Record of calls to the sensor frame step, so a test can check how many times it ran and with
// which frame context; it is cleared in SetUp and before each case.
struct StepCalls {
    int count = 0;
    CameraFrameContext* lastFrame = nullptr;
};
// The step is installed as a plain function pointer and ignores its context argument, so its
// record is kept at namespace scope rather than in the fixture.
StepCalls frameSteps;

// Installed as the sensor module's frame step; records the call and returns success so processing
// carries on to judge and deliver the frame.
NTSTATUS CountingFrameStep(CameraContext* /*context*/, CameraFrameContext* frameContext) {
    ++frameSteps.count;
    frameSteps.lastFrame = frameContext;
    return STATUS_SUCCESS;
}

// Status returned by ProcessRawFrame together with the byte count it writes through its out
// parameter.
struct Result {
    NTSTATUS status;
    ULONG bytes;
};

class ProcessRawFrameTest : public driver_testing::DriverTest {
  protected:
    // Clears the call record left by earlier tests, then points the fixture at the extension's own
    // camera context.
    void SetUp() override {
        DriverTest::SetUp();
        frameSteps = {};
        Use(&extension_->camera);
    }

    // Every later Process call uses this context; the counting step and RGB565 output are set
    // again here, so tests that start the driver call Use(Context()) to move them onto the started
    // context.
    void Use(CameraContext* context) {
        context_ = context;
        context_->sensorModule.SensorFrameStep = CountingFrameStep;
        context_->outputKind = kOutputRgb565;
    }

    // Passes picture as the output buffer and raw as the input; with RGB565 output and equal sizes
    // the delivery cases expect the raw bytes copied unchanged and 64 bytes reported.
    Result Process(CameraFrameContext* frame, std::vector<UCHAR>& picture,
                   const std::vector<UCHAR>& raw) {
        // The byte count starts at the raw size, so a reported 0 shows that ProcessRawFrame wrote
        // it when dropping the frame.
        Result result{STATUS_PENDING, static_cast<ULONG>(raw.size())};
        result.status = ProcessRawFrame(
            nullptr, context_, frame, picture.data(), static_cast<ULONG>(picture.size()),
            const_cast<UCHAR*>(raw.data()), static_cast<ULONG>(raw.size()), 1, &result.bytes,
            static_cast<ULONG>(raw.size()), 0);
        return result;
    }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
    CameraContext* context_ = nullptr;
    // A nonzero fill, so picture_[0] shows whether the raw bytes reached the output.
    std::vector<UCHAR> raw_ = std::vector<UCHAR>(64, 0x5C);
    std::vector<UCHAR> picture_ = std::vector<UCHAR>(64, 0);
};

// A null frame context: the frame is cancelled with 0 bytes before the sensor step can run.
TEST_F(ProcessRawFrameTest, WithoutFrameContextTheFrameIsDropped) {
    const Result result = Process(nullptr, picture_, raw_);
    EXPECT_EQ(result.status, STATUS_CANCELLED);
    EXPECT_EQ(result.bytes, 0U);
    EXPECT_EQ(frameSteps.count, 0);
}

// The sensor step sees every frame before it is judged; damaged frames and frames while the
// sensor settles are then dropped.
TEST_F(ProcessRawFrameTest, SensorStepRunsBeforeTheFrameIsJudged) {
    struct Case {
        ULONG frameFlags;
        UCHAR eventFlags;
        bool delivered;
    };
    // Status and size-mismatch flags drop the frame; flag 0x04 drops it while 0x08 does not; the
    // hold-frames event drops it while event bits 0x1F do not.
    const Case cases[] = {{0, 0, true},
                          {kFrameFlagStatus, 0, false},
                          {kFrameFlagSizeMismatch, 0, false},
                          {0x04, 0, false},
                          {0x08, 0, true},
                          {0, kEventHoldFrames, false},
                          {0, 0x1F, true}};  // exposure writes waiting: no reason to drop
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameFlags << " " << int(c.eventFlags));
        frameSteps = {};
        context_->eventFlags = c.eventFlags;
        CameraFrameContext frame{};
        frame.frameFlags = c.frameFlags;
        // The picture is cleared per case so a dropped frame leaves picture_[0] at 0 and a
        // delivered one shows the fill.
        std::fill(picture_.begin(), picture_.end(), 0);
        const Result result = Process(&frame, picture_, raw_);
        // The step runs exactly once in every case, dropped ones included, and sees the caller's
        // frame context.
        EXPECT_EQ(frameSteps.count, 1);
        EXPECT_EQ(frameSteps.lastFrame, &frame);
        EXPECT_EQ(result.status, c.delivered ? STATUS_SUCCESS : STATUS_CANCELLED);
        EXPECT_EQ(result.bytes, c.delivered ? 64U : 0U);
        EXPECT_EQ(picture_[0], c.delivered ? 0x5C : 0);
    }
}

// Switch values 0 and 1 run the sensor step, 2 and above skip it; the frame is delivered with 64
// bytes either way.
TEST_F(ProcessRawFrameTest, ControlSwitchFromTwoStopsTheSensorStepOnly) {
    for (ULONG value : {0U, 1U, 2U, 3U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(value);
        frameSteps = {};
        SetControlSwitch(context_, value);
        CameraFrameContext frame{};
        const Result result = Process(&frame, picture_, raw_);
        EXPECT_EQ(frameSteps.count, value < 2 ? 1 : 0);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, 64U);
    }
}

// Null buffers with zero lengths return success without running the step, and the pending button
// event is left set.
TEST_F(ProcessRawFrameTest, CallsWithoutBuffersTouchNothing) {
    CameraFrameContext frame{};
    SetEventFlags(context_, kEventButtonPressed);
    EXPECT_EQ(ProcessRawFrame(nullptr, context_, &frame, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(frameSteps.count, 0);
    EXPECT_NE(EventFlags(context_) & kEventButtonPressed, 0);  // counted with a real frame
}

TEST_F(ProcessRawFrameTest, DecodedFramesFillTheFrameExtentOrAreDropped) {
    const std::vector<UCHAR> jpeg =
        testing_support::EncodeJpeg(testing_support::GradientPicture(160, 120));
    // With RGB24 output and format index 2 the input is decoded as JPEG; the output must hold 160
    // x 120 x 3 = 57600 bytes.
    context_->outputKind = kOutputRgb24;
    context_->formatIndex = 2;
    std::vector<UCHAR> picture(160 * 120 * 3);
    std::vector<UCHAR> expected(picture.size());
    // The reference picture comes from the same decoder, which returns 1 on success, so the frame
    // path must match it byte for byte.
    ASSERT_EQ(DecodeJpegFrame(expected.data(), static_cast<ULONG>(expected.size()), jpeg.data(),
                              static_cast<ULONG>(jpeg.size()), 0),
              1U);
    CameraFrameContext frame{};
    Result result = Process(&frame, picture, jpeg);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytes, picture.size());
    EXPECT_TRUE(picture == expected);

    // The first 100 bytes with the first one zeroed do not decode, so the frame is cancelled with
    // 0 bytes.
    std::vector<UCHAR> broken(jpeg.begin(), jpeg.begin() + 100);
    broken[0] = 0;
    result = Process(&frame, picture, broken);
    EXPECT_EQ(result.status, STATUS_CANCELLED);
    EXPECT_EQ(result.bytes, 0U);
}

using PendingGainsTest = ProcessRawFrameTest;

// With the start-up masks, pending gains are written in phases 0 and 3 of the frame sequence and
// wait in the others; held gains are dropped without a write.
TEST_F(PendingGainsTest, GainsReachTheCameraOnlyInTheirPhases) {
    // Started() brings the driver up with its start-up masks; Use moves the counting step onto the
    // started context.
    Started();
    Use(Context());
    for (ULONG sequence = 0; sequence < 8; ++sequence) {
        SCOPED_TRACE(sequence);
        // Phases 0 and 3 of four: sequences 0, 3, 4 and 7 write the gains, 1, 2, 5 and 6 leave
        // them pending.
        const bool inPhase = sequence % 4 == 0 || sequence % 4 == 3;
        // The first gain changes with the sequence so each write can be told apart in the trace.
        const UCHAR red = static_cast<UCHAR>(40 + sequence);
        SetPendingGains(Context(), red, 33, 50);
        Camera().ClearTrace();
        CameraFrameContext frame{};
        frame.sequence = sequence;
        EXPECT_EQ(Process(&frame, picture_, raw_).status, STATUS_SUCCESS);
        const auto trace = Camera().Trace();
        // An in-phase frame sends one transfer of register/value pairs and clears the pending
        // mark; out of phase nothing is sent and the gains stay pending.
        ASSERT_EQ(trace.size(), inPhase ? 1U : 0U);
        EXPECT_EQ(GainsPending(Context()), inPhase ? 0 : 1);
        if (inPhase) {
            EXPECT_EQ(trace[0].data, (std::vector<std::uint8_t>{0x87, red, 0x88, 33, 0x89, 50}));
            EXPECT_EQ(Camera().PeekRegister(0x87), red);
        }
    }

    // Held: taken off in its phase without a write, even from a damaged frame.
    SetGainsHeld(Context(), 1);
    // Sequence 4 is in phase and the frame is cancelled for its size mismatch, yet the held gains
    // are still taken off without any transfer.
    SetPendingGains(Context(), 99, 99, 99);
    Camera().ClearTrace();
    CameraFrameContext frame{};
    frame.sequence = 4;
    frame.frameFlags = kFrameFlagSizeMismatch;
    EXPECT_EQ(Process(&frame, picture_, raw_).status, STATUS_CANCELLED);
    EXPECT_TRUE(Camera().Trace().empty());
    EXPECT_EQ(GainsPending(Context()), 0);
}

}  // namespace

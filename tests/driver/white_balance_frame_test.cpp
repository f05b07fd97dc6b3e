// The white-balance loop as frame processing drives it on a started camera: which picture the
// statistics see (after the mode-7 tables, before the mode-4 tables, before any upscale) and the
// gain step that goes on when a frame is lost in decoding.
#include <gtest/gtest.h>

#include <vector>

#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/process_raw_frame.h"
#include "tests/driver/driver_fixture.h"
#include "tests/driver/white_balance_fixture.h"
#include "tests/support/test_jpeg.h"

namespace {

using driver_testing::kTestClasses;

constexpr ULONG kStatisticsPhase = 3;  // the start-up statistics mask has phase 3 only
constexpr ULONG kFormatQqvga = 2;      // 160 x 120
constexpr ULONG kFormatVga = 0;
constexpr ULONG kFormatSvga = 5;  // decoded at 640 x 480, upscaled to 800 x 600

std::vector<UCHAR> UniformJpeg(int width, int height, UCHAR red, UCHAR green, UCHAR blue) {
    testing_support::RgbPicture picture{width, height,
                                        std::vector<std::uint8_t>(size_t(width) * height * 3)};
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = red;
        picture.pixels[i + 1] = green;
        picture.pixels[i + 2] = blue;
    }
    return testing_support::EncodeJpeg(picture);
}

class WhiteBalanceFrameTest : public driver_testing::DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        Started();
        LoadIlluminantClasses(State(), kTestClasses);
        SetWhiteBalancePermission(Context(), true);
        ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
        State().state = 2;
        Camera().PokeRegister(0x88, 32);  // with the read-back red and blue: gains 32, 32, 32
        Context()->outputKind = kOutputRgb24;
    }

    WhiteBalanceState& State() { return Context()->whiteBalance; }

    NTSTATUS Process(ULONG sequence, std::vector<UCHAR>& picture, const std::vector<UCHAR>& raw) {
        CameraFrameContext frame{};
        frame.sequence = sequence;
        ULONG bytes = 0;
        return ProcessRawFrame(nullptr, Context(), &frame, picture.data(),
                               static_cast<ULONG>(picture.size()), const_cast<UCHAR*>(raw.data()),
                               static_cast<ULONG>(raw.size()), 1, &bytes,
                               static_cast<ULONG>(raw.size()), 0);
    }
};

// Both table modes deliver the picture through the tables; mode 7 measures it that way too,
// mode 4 measures it as decoded.
TEST_F(WhiteBalanceFrameTest, ModeSevenMeasuresThroughTheTablesModeFourBeforeThem) {
    const std::vector<UCHAR> jpeg = UniformJpeg(160, 120, 60, 100, 100);
    Context()->formatIndex = kFormatQqvga;
    const struct {
        ULONG mode;
        ULONG measuredRed;
    } cases[] = {{7, 120}, {4, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(SetWhiteBalanceMode(Context(), c.mode), STATUS_SUCCESS);
        BuildPixelTables(State(), 64, 32, 32, true);  // red doubled
        State().grid.width = 0;
        std::vector<UCHAR> picture(160 * 120 * 3);
        ASSERT_EQ(Process(kStatisticsPhase, picture, jpeg), STATUS_SUCCESS);
        ASSERT_EQ(State().grid.width, 160U) << "the statistics ran";
        EXPECT_NEAR(State().history.frameAverage[0], c.measuredRed, 2);
        EXPECT_NEAR(State().history.frameAverage[1], 100, 2);
        EXPECT_NEAR(picture[2], 120, 2) << "the client gets the tables' picture";
        EXPECT_NEAR(picture[picture.size() - 1], 120, 2);
        ClearGainsPending(Context());
    }
}

// The 800 x 600 format is measured on its 640 x 480 decode: block for block what the 640 x 480
// format measures on the same frame.
TEST_F(WhiteBalanceFrameTest, UpscaledFormatIsMeasuredBeforeTheUpscale) {
    const std::vector<UCHAR> jpeg =
        testing_support::EncodeJpeg(testing_support::GradientPicture(640, 480));
    const auto measure = [&](ULONG format, ULONG bytes) {
        Context()->formatIndex = format;
        ClearGainsPending(Context());
        std::vector<UCHAR> picture(bytes);
        EXPECT_EQ(Process(kStatisticsPhase, picture, jpeg), STATUS_SUCCESS);
        EXPECT_EQ(State().grid.width, 640U);
        EXPECT_EQ(State().grid.height, 480U);
        std::vector<ULONG> measured;
        for (ULONG i = 0; i < kWbMaxBlocks; ++i) {
            measured.push_back(State().blocks[i].red);
            measured.push_back(State().blocks[i].green);
            measured.push_back(State().blocks[i].blue);
        }
        for (ULONG c = 0; c < 3; ++c) {
            measured.push_back(State().history.frameAverage[c]);
        }
        return measured;
    };
    const std::vector<ULONG> vga = measure(kFormatVga, 640 * 480 * 3);
    const std::vector<ULONG> svga = measure(kFormatSvga, 800 * 600 * 3);
    EXPECT_EQ(svga, vga);
    EXPECT_NE(vga[0], vga[3 * 11]) << "the picture differs across the grid";
}

// A frame that fails to decode still moves the gains while the loop settles after a disturbance,
// whether or not a decision has set them going; without the permission nothing moves.
TEST_F(WhiteBalanceFrameTest, ALostFrameStepsTheGainsWhileSettling) {
    std::vector<UCHAR> broken(600, 0x11);
    Context()->formatIndex = kFormatQqvga;
    const struct {
        bool permission;
        ULONG settle;
        bool stepped;
    } cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "permission " << c.permission << " settle " << c.settle);
        SetWhiteBalancePermission(Context(), c.permission);
        const ULONG current[3] = {32, 32, 32};
        const ULONG target[3] = {40, 32, 20};  // within the step clip: no step forced by distance
        for (ULONG channel = 0; channel < 3; ++channel) {
            State().current[channel] = current[channel];
            State().target[channel] = target[channel];
            State().step[channel] = 4;
        }
        State().grid.currentClass = 2;
        State().lastClass = 2;
        State().setGainPeriod = 8;
        State().rate = 1;
        State().gainsActive = 0;
        State().settleCountdown = c.settle;
        ClearGainsPending(Context());
        std::vector<UCHAR> picture(160 * 120 * 3);
        EXPECT_EQ(Process(5, picture, broken), STATUS_CANCELLED);  // 5: no calm step due
        ASSERT_EQ(GainsPending(Context()) != 0, c.stepped);
        if (c.stepped) {
            EXPECT_EQ(PendingGain(Context(), 0), 36);
            EXPECT_EQ(PendingGain(Context(), 1), 32);
            EXPECT_EQ(PendingGain(Context(), 2), 28);
        }
    }
}

}  // namespace

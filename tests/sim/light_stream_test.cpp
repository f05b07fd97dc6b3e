// The camera's frames as the sensor's exposure, the scene's light and the bridge's colour make
// them: the status packet measures what was sent.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "tests/sim/stream_fixture.h"

namespace simtest {
namespace {

constexpr std::size_t kMeanAll = 2;
constexpr std::size_t kFrameNumber = 4;
constexpr std::size_t kRedWindows = 24;
constexpr std::size_t kGreenWindows = 34;
constexpr std::size_t kBlueWindows = 44;

sim::Picture Grey(std::uint8_t level) {
    sim::Picture picture{8, 8, {}};
    picture.rgb.assign(8 * 8 * 3, level);
    return picture;
}

// The window values of a flat picture are all the same: window 4 stands for them.
std::array<std::uint8_t, 3> CentreWindow(const SeenFrame& frame) {
    return {frame.status[kRedWindows + 4], frame.status[kGreenWindows + 4],
            frame.status[kBlueWindows + 4]};
}

class LightStream : public CameraStream {
  protected:
    void SetUp() override {
        CameraStream::SetUp();
        bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        camera_->Stream().UseScene(Grey(100));
    }

    // The default camera's OV7670 takes 3 value bytes: integration bits 0-1, 2-9, 10-15.
    NTSTATUS LoadIntegration(std::uint16_t rows) {
        return WriteBlock({0x61, 0x42, 0x67, 3, 0x68, 0x04, 0x69, 0x10, 0x6A, 0x07, 0x72,
                           static_cast<std::uint8_t>(rows & 3), 0x73,
                           static_cast<std::uint8_t>((rows >> 2) & 0xFF), 0x74,
                           static_cast<std::uint8_t>(rows >> 10), 0x60, 0x14});
    }
};

TEST_F(LightStream, WindowsFollowTheLoadedIntegrationFromAWholeFrameOn) {
    const std::vector<SeenFrame> before = ReceiveFrames(1);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back().status[kMeanAll], 100);
    EXPECT_EQ(CentreWindow(before.back()), (std::array<std::uint8_t, 3>{92, 92, 92}));

    ASSERT_EQ(LoadIntegration(1024), STATUS_SUCCESS);
    const std::vector<SeenFrame> after = ReceiveFrames(8);
    ASSERT_GE(after.size(), 8u);
    // Frames made before the load keep the old exposure; no frame is made of both; once the
    // new exposure shows, it stays.
    bool changed = false;
    for (const SeenFrame& frame : after) {
        const std::uint8_t mean = frame.status[kMeanAll];
        ASSERT_TRUE(mean == 100 || mean == 200) << int{mean};
        EXPECT_FALSE(changed && mean == 100);
        changed = changed || mean == 200;
    }
    EXPECT_TRUE(changed);
    // 200 x 231 / 250.
    EXPECT_EQ(CentreWindow(after.back()), (std::array<std::uint8_t, 3>{185, 185, 185}));
}

TEST_F(LightStream, SceneChangeScheduledForAFrameShowsFromThatFrameExactly) {
    camera_->Stream().ScheduleSceneChange(4, sim::SceneChange{50u, std::nullopt});
    camera_->Stream().ScheduleSceneChange(6, 300, sim::Illuminant::Daylight);
    const std::vector<SeenFrame> frames = ReceiveFrames(9);
    ASSERT_GE(frames.size(), 9u);
    std::set<std::uint32_t> seen;
    for (const SeenFrame& frame : frames) {
        const std::uint32_t number = U32At(frame.status, kFrameNumber);
        seen.insert(number);
        const int expected = number < 4 ? 100 : number < 6 ? 50 : 255;
        EXPECT_EQ(frame.status[kMeanAll], expected) << "frame " << number;
    }
    EXPECT_TRUE(seen.contains(3) && seen.contains(4) && seen.contains(6)) << seen.size();
    EXPECT_EQ(camera_->Stream().CurrentSceneLight().percent, 300u);
}

struct ColourCase {
    const char* name;
    sim::Illuminant illuminant;
    std::vector<std::uint8_t> registers;   // pairs written before the stream starts
    std::array<std::uint8_t, 3> window;    // red, green and blue window values
    std::array<std::uint8_t, 2> readback;  // register 0xA4 after writing 2, then 3
};

class LightColour : public LightStream, public testing::WithParamInterface<ColourCase> {};

TEST_P(LightColour, WindowsAndGainReadbackShowTheColourTheBridgeMade) {
    const ColourCase& c = GetParam();
    camera_->Stream().SetIlluminant(c.illuminant);
    if (!c.registers.empty()) {
        ASSERT_EQ(WriteBlock(c.registers), STATUS_SUCCESS);
    }
    const std::vector<SeenFrame> frames = ReceiveFrames(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(CentreWindow(frames.front()), c.window);
    std::uint8_t value = 0;
    ASSERT_EQ(WriteRegister(0xA4, 2), STATUS_SUCCESS);
    ASSERT_EQ(ReadRegister(0xA4, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.readback[0]);
    ASSERT_EQ(WriteRegister(0xA4, 3), STATUS_SUCCESS);
    ASSERT_EQ(ReadRegister(0xA4, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.readback[1]);
    // Any other selector reads back as written.
    ASSERT_EQ(WriteRegister(0xA4, 7), STATUS_SUCCESS);
    ASSERT_EQ(ReadRegister(0xA4, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 7);
}

// Grey 100: tungsten gives 150, 100, 50 before the bridge (window values x 231 / 250).
INSTANTIATE_TEST_SUITE_P(
    Cases, LightColour,
    testing::Values(
        ColourCase{"Daylight", sim::Illuminant::Daylight, {}, {92, 92, 92}, {32, 32}},
        ColourCase{"TungstenUnbalanced", sim::Illuminant::Tungsten, {}, {139, 92, 46}, {32, 32}},
        // 150 x 21 / 32 = 98.4; 50 x 64 / 32 = 100.
        ColourCase{"TungstenBridgeBalances",
                   sim::Illuminant::Tungsten,
                   {0x87, 0x40, 0x89, 0x10, 0x80, 0x04},
                   {91, 92, 92},
                   {21, 64}},
        ColourCase{"TungstenHostGains",
                   sim::Illuminant::Tungsten,
                   {0x87, 21, 0x88, 32, 0x89, 64},
                   {91, 92, 92},
                   {21, 64}},
        // 212, 282, 248 / 256 of 100, then doubled green and halved red.
        ColourCase{"FluorescentHostGains",
                   sim::Illuminant::Fluorescent,
                   {0x87, 16, 0x88, 64},
                   {39, 203, 90},
                   {16, 32}}),
    [](const testing::TestParamInfo<ColourCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
}  // namespace simtest

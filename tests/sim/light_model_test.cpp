// The picture model on its own: exposure registers per sensor, brightness against light,
// integration and gain, the illuminants, the bridge's gains and its own balance, and the scene's
// schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "sim/exposure_model.h"
#include "sim/light_stage.h"
#include "sim/scene.h"
#include "sim/sensor_models.h"
#include "sim/status_packet.h"

namespace {

using sim::ExposureSettings;
using sim::Illuminant;
using sim::LightInputs;
using sim::Picture;

// Builds a width x height picture of one colour, three bytes per pixel in row order; a zero width
// or height leaves rgb empty.
Picture Flat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        picture.rgb.insert(picture.rgb.end(), {r, g, b});
    }
    return picture;
}

// Reads the three bytes of pixel (0, 0), so the picture must hold at least one pixel; on the flat
// pictures these tests shape, that pixel stands for all of them.
std::array<std::uint8_t, 3> FirstPixel(const Picture& picture) {
    return {picture.rgb[0], picture.rgb[1], picture.rgb[2]};
}

// Register values as a sensor's register file holds them.
std::map<std::uint8_t, std::uint16_t> Registers(const sim::ExposureLayout& layout,
                                                const ExposureSettings& settings) {
    // Collapses the (register, value) writes of EncodeExposure into one map, so the comparison
    // ignores write order and a register written twice keeps its last value.
    std::map<std::uint8_t, std::uint16_t> registers;
    for (const auto& [reg, value] : sim::EncodeExposure(layout, settings)) {
        registers[reg] = value;
    }
    return registers;
}

TEST(ExposureLayout, EverySensorWithAnExposureLoopHasOneAndTheOthersNone) {
    for (const char* name :
         {"MICRON", "R74", "P41K", "R31", "R57B", "SN4417", "OV7670", "OV7635", "GC0305"}) {
        const sim::ExposureLayout* layout = sim::ExposureLayoutOf(name);
        ASSERT_NE(layout, nullptr) << name;
        EXPECT_EQ(layout->nominalIntegration, 512u) << name;
    }
    // The empty name is refused like an unknown sensor rather than matching anything.
    for (const char* name : {"R46", "P62K", "W62J", ""}) {
        EXPECT_EQ(sim::ExposureLayoutOf(name), nullptr) << name;
    }
}

TEST(ExposureLayout, RegistersAsEachModuleLoadsThem) {
    struct Case {
        const char* sensor;
        ExposureSettings settings;
        std::map<std::uint8_t, std::uint16_t> registers;
    };
    // Other splits: OV7635 0x1403 puts 3 in 0x04, 0x00 in 0x10 and 5 in 0x07; R57B and SN4417
    // split integration into a low and a high byte, and GC0305 splits both integration and gain
    // that way, 0x0190 into 0x90 and 0x01, 0x0123 into 0x23 and 0x01.
    const Case cases[] = {
        {"MICRON", {512, 170}, {{0x09, 512}, {0x35, 170}}},
        {"R74", {1600, 300}, {{0x09, 1600}, {0x2F, 300}}},
        {"R31", {810, 511}, {{0x09, 810}, {0x35, 511}}},
        // 1000 rows: 0x04 = bits 0-1, 0x10 = bits 2-9, 0x07 = bits 10-15.
        {"OV7670", {1000, 200}, {{0x04, 0}, {0x10, 250}, {0x07, 0}, {0x00, 200}}},
        {"OV7635", {0x1403, 9}, {{0x04, 3}, {0x10, 0x00}, {0x07, 5}, {0x00, 9}}},
        {"R57B", {0x0302, 16}, {{0x0E, 0x02}, {0x0D, 0x03}, {0x1C, 16}}},
        {"SN4417", {0x0281, 128}, {{0x71, 0x81}, {0x72, 0x02}, {0x6C, 128}}},
        {"GC0305", {0x0190, 0x0123}, {{0x04, 0x90}, {0x03, 0x01}, {0x0B, 0x23}, {0x0A, 0x01}}},
    };
    // Each case runs both ways: encoding must give exactly the listed registers, and ReadExposure
    // must rebuild the settings from them; registers.at throws on a register the encoding did not
    // write, which fails the case.
    for (const Case& c : cases) {
        const sim::ExposureLayout& layout = *sim::ExposureLayoutOf(c.sensor);
        const auto registers = Registers(layout, c.settings);
        EXPECT_EQ(registers, c.registers) << c.sensor;
        const ExposureSettings read =
            sim::ReadExposure(layout, [&registers](std::uint8_t reg) { return registers.at(reg); });
        EXPECT_EQ(read, c.settings) << c.sensor;
    }
}

TEST(ExposureLayout, ReadingIgnoresBitsOutsideTheFields) {
    const sim::ExposureLayout& layout = *sim::ExposureLayoutOf("OV7670");
    // Other bits of 0x04 and 0x07 belong to other functions of the sensor.
    const std::map<std::uint8_t, std::uint16_t> registers = {
        {0x04, 0xFC | 2}, {0x10, 0x01}, {0x07, 0xC0 | 1}, {0x00, 0x55}};
    const ExposureSettings read =
        sim::ReadExposure(layout, [&registers](std::uint8_t reg) { return registers.at(reg); });
    // 0x04 masked to bits 0-1 gives 2, the 1 in 0x10 lands at bit 2 and 0x07 masked to its six
    // field bits gives 1 at bit 10: 1024 + 4 + 2 = 1030 rows, with the gain 0x55 read whole.
    EXPECT_EQ(read, (ExposureSettings{(1u << 10) | (1u << 2) | 2u, 0x55}));
}

TEST(ExposureLayout, PowerUpExposureFilmsTheSceneUnchanged) {
    for (const char* name : {"MICRON", "R31", "OV7670", "GC0305", "SN4417"}) {
        const sim::ExposureLayout* layout = sim::ExposureLayoutOf(name);
        Picture picture = sim::RenderTestScene(64, 48, 0);
        const Picture before = picture;
        LightInputs inputs;
        inputs.layout = layout;
        inputs.exposure = sim::PowerUpExposure(*layout);
        // Power-up exposure is the neutral point of each layout: shaping with it must leave every
        // byte of the rendered scene as it was.
        sim::ShapePicture(picture, inputs);
        EXPECT_EQ(picture.rgb, before.rgb) << name;
    }
}

// The driver's exposure loop starts at the nominal exposure (512 rows) and aims at the
// installed target window. There, under nominal light, the built-in test scene measures inside
// that window, as the driver weighs the status packet's windows (centre 4, sides 2, corners 1)
// with the over-exposure bonus of the installed configuration.
TEST(ExposureLayout, StartExposureUnderNominalLightPutsTheTestSceneInTheTargetWindow) {
    struct Case {
        const char* sensor;
        unsigned low;
        unsigned high;
    };
    const Case cases[] = {{"MICRON", 128, 144}, {"R31", 128, 144}, {"OV7670", 96, 112},
                          {"R74", 96, 112},     {"P41K", 96, 112}, {"R57B", 96, 112},
                          {"SN4417", 96, 112},  {"GC0305", 80, 96}};
    // The nine weights sum to 15, so dividing the weighted sum of r + 2g + b by 60 = 4 x 15 gives
    // the weighted mean brightness on the 0-255 scale.
    constexpr unsigned kWeights[9] = {1, 1, 1, 2, 4, 2, 2, 1, 1};
    for (const Case& c : cases) {
        Picture picture = sim::RenderTestScene(640, 480, 0);
        LightInputs inputs;
        inputs.layout = sim::ExposureLayoutOf(c.sensor);
        // Starts where the driver's loop starts: 512 rows at the layout's nominal gain, under the
        // default light of LightInputs.
        inputs.exposure = {512, inputs.layout->nominalGain};
        sim::ShapePicture(picture, inputs);
        const sim::PictureMeasures measures = sim::MeasurePicture(picture);
        unsigned sum = 0;
        unsigned over = 0;
        for (std::size_t k = 0; k < 9; ++k) {
            const unsigned y = measures.statistics[k] + 2u * measures.statistics[10 + k] +
                               measures.statistics[20 + k];
            sum += y * kWeights[k];
            // Each window brighter than 181 adds a quarter of its excess: a window at 201 adds 5;
            // the total bonus is capped at 24 below.
            over += y / 4 > 181 ? (y / 4 - 181) / 4 : 0;
        }
        const unsigned brightness = sum / 60 + std::min(over, 24u);
        EXPECT_GE(brightness, c.low) << c.sensor;
        EXPECT_LE(brightness, c.high) << c.sensor;
        // Near the middle: within a quarter of the window's width.
        EXPECT_NEAR(brightness, (c.low + c.high) / 2, (c.high - c.low) / 4) << c.sensor;
    }
}

// Grey 100 shaped by the OV7670 (whose nominal exposure leaves the scene as it is) and by the
// MICRON (whose nominal exposure multiplies it by 1.32).
TEST(LightStage, BrightnessIsLinearInLightIntegrationAndGainAndSaturates) {
    struct Case {
        const char* sensor;
        ExposureSettings exposure;
        unsigned light;
        std::uint8_t expected;
    };
    // Against 512 rows at gain 17 and light 100 percent, which leave grey 100 as it is: 1024 rows
    // double it, 256 halve it, light 150 at 256 rows gives 100 x 1.5 x 0.5 = 75, 8 rows give 100 x
    // 8 / 512 = 1.56 rounded to 2, and 1536 rows would give 300, clipped to 255.
    const Case cases[] = {
        {"OV7670", {512, 17}, 100, 100},  {"OV7670", {1024, 17}, 100, 200},
        {"OV7670", {256, 17}, 100, 50},   {"OV7670", {512, 17}, 50, 50},
        {"OV7670", {256, 17}, 150, 75},   {"OV7670", {1536, 17}, 100, 255},
        {"OV7670", {512, 25}, 100, 124},  {"OV7670", {512, 0}, 100, 48},
        {"OV7670", {8, 17}, 100, 2},      {"OV7670", {0, 17}, 100, 0},
        {"MICRON", {512, 170}, 100, 132}, {"MICRON", {128, 170}, 100, 33},
        {"MICRON", {512, 170}, 200, 255}, {"GC0305", {512, 17}, 100, 85},
        {"GC0305", {1024, 34}, 10, 34},
    };
    for (const Case& c : cases) {
        Picture picture = Flat(4, 4, 100, 100, 100);
        LightInputs inputs;
        inputs.layout = sim::ExposureLayoutOf(c.sensor);
        inputs.exposure = c.exposure;
        inputs.light.percent = c.light;
        sim::ShapePicture(picture, inputs);
        const std::array<std::uint8_t, 3> grey = {c.expected, c.expected, c.expected};
        EXPECT_EQ(FirstPixel(picture), grey)
            << c.sensor << " " << c.exposure.integration << " rows, gain " << c.exposure.gain
            << ", light " << c.light;
    }
}

TEST(LightStage, WithoutALayoutOnlyTheLightCounts) {
    Picture picture = Flat(2, 2, 100, 40, 10);
    LightInputs inputs;
    inputs.exposure = {9999, 9999};
    inputs.light.percent = 300;
    sim::ShapePicture(picture, inputs);
    // With no layout the 9999 exposure is ignored; 300 percent light triples each channel, so
    // red's 300 clips to 255 while green and blue give 120 and 30.
    EXPECT_EQ(FirstPixel(picture), (std::array<std::uint8_t, 3>{255, 120, 30}));
}

TEST(LightStage, IlluminantsTintGreyAndKeepItsBrightness) {
    struct Case {
        Illuminant illuminant;
        std::array<std::uint8_t, 3> expected;
    };
    const Case cases[] = {
        {Illuminant::Daylight, {100, 100, 100}},
        {Illuminant::Tungsten, {150, 100, 50}},
        {Illuminant::Fluorescent, {83, 110, 97}},
    };
    for (const Case& c : cases) {
        Picture picture = Flat(2, 2, 100, 100, 100);
        LightInputs inputs;
        inputs.light.illuminant = c.illuminant;
        sim::ShapePicture(picture, inputs);
        const auto pixel = FirstPixel(picture);
        EXPECT_EQ(pixel, c.expected) << sim::IlluminantName(c.illuminant);
        // Green counted twice, rounded: tungsten gives (150 + 200 + 50 + 2) / 4 = 100 and
        // fluorescent (83 + 220 + 97 + 2) / 4 = 100.
        const int brightness = (pixel[0] + 2 * pixel[1] + pixel[2] + 2) / 4;
        EXPECT_NEAR(brightness, 100, 1) << sim::IlluminantName(c.illuminant);
    }
}

TEST(LightStage, BridgeGainsScaleTheirChannelsAndZeroCountsAsOne) {
    struct Case {
        std::array<std::uint8_t, 3> gains;
        std::array<std::uint8_t, 3> expected;
    };
    // A gain is a multiple of 1/32: 64 doubles 100 to 200, 16 halves it, 48 gives 150; 0 acts as
    // 32; 255 gives 797, clipped to 255, and 1 gives 100 / 32 = 3.1, so 3.
    const Case cases[] = {
        {{32, 32, 32}, {100, 100, 100}},
        {{64, 32, 16}, {200, 100, 50}},
        {{0, 48, 0}, {100, 150, 100}},
        {{255, 1, 96}, {255, 3, 255}},
    };
    for (const Case& c : cases) {
        Picture picture = Flat(2, 2, 100, 100, 100);
        LightInputs inputs;
        inputs.bridge.gains = c.gains;
        const auto applied = sim::ShapePicture(picture, inputs);
        EXPECT_EQ(FirstPixel(picture), c.expected) << int{c.gains[0]};
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // The returned gains are the ones applied, so a zero in the input is reported as 32.
            EXPECT_EQ(applied[channel], c.gains[channel] == 0 ? 32 : c.gains[channel]);
        }
    }
}

TEST(LightStage, TheSensorClipsBeforeTheBridgeGains) {
    // Twice the light saturates the sensor at 255; the bridge then halves what it got.
    Picture picture = Flat(2, 2, 200, 200, 200);
    LightInputs inputs;
    inputs.light.percent = 200;
    inputs.bridge.gains = {16, 16, 16};
    sim::ShapePicture(picture, inputs);
    // 255 x 16 / 32 = 127.5, rounded to 128; halving before the clip would have left 200 x 2 / 2 =
    // 200.
    EXPECT_EQ(FirstPixel(picture), (std::array<std::uint8_t, 3>{128, 128, 128}));
}

TEST(LightStage, TungstenUnderTheBridgesOwnBalanceLooksNeutral) {
    for (const Illuminant illuminant :
         {Illuminant::Tungsten, Illuminant::Fluorescent, Illuminant::Daylight}) {
        // Grey patches of several levels.
        Picture picture = Flat(8, 1, 0, 0, 0);
        for (int x = 0; x < 8; ++x) {
            const auto level = static_cast<std::uint8_t>(30 + x * 20);
            std::fill_n(picture.Pixel(x, 0), 3, level);
        }
        LightInputs inputs;
        inputs.light.illuminant = illuminant;
        inputs.bridge.gains = {200, 5, 90};  // ignored while the bridge balances
        inputs.bridge.balancesItself = true;
        const auto applied = sim::ShapePicture(picture, inputs);
        EXPECT_EQ(applied[1], 32);
        for (int x = 0; x < 8; ++x) {
            // Within the bridge's gain step of 1/32, plus rounding.
            const std::uint8_t* pixel = picture.Pixel(x, 0);
            // The allowed gap grows with the level: a green of 160 allows 1 + 160 / 32 = 6.
            const int tolerance = 1 + pixel[1] / 32;
            EXPECT_NEAR(pixel[0], pixel[1], tolerance) << sim::IlluminantName(illuminant) << x;
            EXPECT_NEAR(pixel[2], pixel[1], tolerance) << sim::IlluminantName(illuminant) << x;
        }
        // Tungsten casts red up and blue down (grey 100 comes out 150, 100, 50), so balancing must
        // cut red and raise blue.
        if (illuminant == Illuminant::Tungsten) {
            EXPECT_LT(applied[0], 32);  // red cut
            EXPECT_GT(applied[2], 32);  // blue raised
        }
    }
}

// The sensor's tables for a light and exposure 1, as the light stage builds them.
sim::ChannelTables SensorTables(Illuminant illuminant) {
    // Cast values are per channel in 256ths: each table maps v to v x cast / 256, rounded and
    // clipped at 255; fluorescent's 212, 282, 248 take 100 to 83, 110, 97 as the illuminant test
    // expects.
    const std::array<unsigned, 3> cast = sim::IlluminantCast(illuminant);
    sim::ChannelTables tables{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (unsigned v = 0; v < 256; ++v) {
            tables[c][v] = static_cast<std::uint8_t>(std::min(255u, (v * cast[c] + 128) / 256));
        }
    }
    return tables;
}

TEST(BridgeBalance, GreySurfacesSetTheGainsWhateverElseTheSceneHolds) {
    // Three quarters of the scene are a saturated red and a bright white that clips under
    // tungsten; a quarter is a grey ramp. Grey world would cut red for the red; the bridge finds
    // the grey.
    Picture scene = Flat(16, 16, 200, 40, 30);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Bottom-left quarter: a grey ramp 60, 70, ..., 130 rising with x; bottom-right
            // quarter: white 250; the top half stays red.
            if (y >= 8 && x < 8) {
                std::fill_n(scene.Pixel(x, y), 3, static_cast<std::uint8_t>(60 + 10 * x));
            } else if (y >= 8) {
                std::fill_n(scene.Pixel(x, y), 3, 250);
            }
        }
    }
    struct Case {
        Illuminant light;
        std::array<std::uint8_t, 3> gains;  // 32 / cast, rounded
    };
    // Gains are 32 times green's cast over the channel's: tungsten 32 x 100 / 150 = 21.3 and 32 x
    // 100 / 50 = 64; fluorescent 32 x 282 / 212 = 42.6 and 32 x 282 / 248 = 36.4, rounded to 43
    // and 36.
    for (const Case c :
         {Case{Illuminant::Tungsten, {21, 32, 64}}, Case{Illuminant::Daylight, {32, 32, 32}},
          Case{Illuminant::Fluorescent, {43, 32, 36}}}) {
        EXPECT_EQ(sim::OwnBalanceTarget(scene, SensorTables(c.light)), c.gains)
            << sim::IlluminantName(c.light);
    }
    // Without grey surfaces the bridge falls back to grey world.
    const Picture red = Flat(16, 16, 200, 40, 30);
    EXPECT_EQ(sim::OwnBalanceTarget(red, SensorTables(Illuminant::Daylight)),
              sim::GreyWorldGains(red));
}

TEST(BridgeBalance, GainsMoveAQuarterOfTheWayAndRestWithinOne) {
    struct Case {
        std::array<std::uint8_t, 3> inUse, target, next;
    };
    // From 32 towards 21, a quarter of 11 is 2.75, taken as 2, giving 30; towards 64 a quarter of
    // 32 is 8, giving 40; from 23 and 61 the quarter is under 1, so the step is 1.
    const Case cases[] = {
        {{0, 0, 0}, {21, 32, 64}, {21, 32, 64}},     // taking over: the first estimate whole
        {{32, 32, 32}, {21, 32, 64}, {30, 32, 40}},  // a quarter of the way
        {{23, 32, 61}, {21, 32, 64}, {22, 32, 62}},  // at least 1
        {{22, 32, 63}, {21, 32, 64}, {22, 32, 63}},  // within 1: no step, so no hunting
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::OwnBalanceStep(c.inUse, c.target), c.next) << int{c.inUse[0]};
    }
}

TEST(LightStage, TheBridgesOwnBalanceStepsFromTheGainsOfTheLastFrame) {
    Picture picture = Flat(4, 4, 100, 100, 100);
    LightInputs inputs;
    inputs.light.illuminant = Illuminant::Tungsten;
    inputs.bridge.balancesItself = true;
    inputs.bridge.ownGains = {32, 32, 32};
    // From gains 32 the step towards tungsten's 21, 32, 64 gives 30, 32, 40 as in the step test;
    // grey 100 under tungsten is 150, 100, 50, so red 150 x 30 / 32 = 140.6 becomes 141 and blue
    // 50 x 40 / 32 = 62.5 becomes 63.
    EXPECT_EQ(sim::ShapePicture(picture, inputs), (std::array<std::uint8_t, 3>{30, 32, 40}));
    EXPECT_EQ(FirstPixel(picture), (std::array<std::uint8_t, 3>{141, 100, 63}));
}

TEST(LightStage, GreyWorldOfABlackPictureIsUnity) {
    // Both pictures have a red mean of 0, and both get unity gains on all three channels.
    EXPECT_EQ(sim::GreyWorldGains(Flat(2, 2, 0, 0, 0)), (std::array<std::uint8_t, 3>{32, 32, 32}));
    EXPECT_EQ(sim::GreyWorldGains(Flat(2, 2, 0, 50, 50)),
              (std::array<std::uint8_t, 3>{32, 32, 32}));
    // Otherwise each gain is 32 x green mean / channel mean: 32 x 50 / 25 = 64 and 32 x 50 / 200 =
    // 8.
    EXPECT_EQ(sim::GreyWorldGains(Flat(2, 2, 25, 50, 200)),
              (std::array<std::uint8_t, 3>{64, 32, 8}));
}

TEST(Illuminant, NamesRoundTripAndUnknownNamesAreRefused) {
    for (const Illuminant illuminant :
         {Illuminant::Daylight, Illuminant::Tungsten, Illuminant::Fluorescent}) {
        EXPECT_EQ(sim::IlluminantNamed(sim::IlluminantName(illuminant)), illuminant);
    }
    // Names match exactly: a capital letter or a trailing space is refused, as is the empty name.
    for (const char* name : {"", "Daylight", "sodium", "tungsten "}) {
        EXPECT_FALSE(sim::IlluminantNamed(name)) << name;
    }
}

TEST(SceneSchedule, ChangesTakeEffectAtTheirFrameAndStay) {
    sim::SceneSchedule schedule;
    schedule.ChangeAt(5, {20u, std::nullopt});
    schedule.ChangeAt(8, {std::nullopt, Illuminant::Tungsten});
    schedule.ChangeAt(8, {400u, std::nullopt});  // adds to the change at 8
    schedule.Change({std::nullopt, Illuminant::Fluorescent});
    struct Step {
        std::uint32_t frame;
        sim::SceneLight light;
    };
    // Change without a frame alters the light in force now, so fluorescent holds from frame 0; the
    // change at 5 sets only the percent and keeps fluorescent; the two changes at 8 merge into 400
    // percent and tungsten, which then hold to frame 50.
    const Step steps[] = {
        {0, {100, Illuminant::Fluorescent}}, {4, {100, Illuminant::Fluorescent}},
        {5, {20, Illuminant::Fluorescent}},  {7, {20, Illuminant::Fluorescent}},
        {9, {400, Illuminant::Tungsten}},    {50, {400, Illuminant::Tungsten}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(schedule.LightOf(step.frame), step.light) << "frame " << step.frame;
    }
}

TEST(SceneSchedule, LightIsKeptWithinItsRange) {
    sim::SceneSchedule schedule;
    // Out-of-range percentages are clamped, not refused: 0 becomes kLowestSceneLight and 1000000
    // becomes kHighestSceneLight.
    schedule.Change({0u, std::nullopt});
    EXPECT_EQ(schedule.Current().percent, sim::kLowestSceneLight);
    schedule.Change({1000000u, std::nullopt});
    EXPECT_EQ(schedule.Current().percent, sim::kHighestSceneLight);
}

}  // namespace

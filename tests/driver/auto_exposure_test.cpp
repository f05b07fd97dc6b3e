// The exposure loop's arithmetic on a bare camera record: the frame brightness from the window
// statistics, the phase-0 decision (bands, index moves, gain steps, digital integration, clamps,
// manual mode), the noise situation, and the tuning commands that change its parameters.
#include "driver/pipeline/auto_exposure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "driver/framework/framework_device.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/sensor_modules.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/sensor/tuning.h"

namespace {

// The shadow of this register chooses FrameBrightness's weight set: 0x40 selects BackLightWeight
// and 0x00 selects NormalWeight.
constexpr UCHAR kBacklightRegister = 0x8E;

// Works on the camera context inside a heap DeviceExtension with no device attached. Only the
// exposure code and the configuration it reads are exercised.
class ExposureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = &extension_->camera;
        // Exposure control is initialised first; the fields filled after it give every test H =
        // 120, L = 100, MinimumGain 16 and the same weights and bands.
        InitializeExposureControl(context_);
        SensorConfiguration& config = context_->config;
        config.HopeAverage[0] = 120;  // upper bound H
        config.HopeAverage[1] = 100;  // lower bound L
        config.SHighBound = 0;
        config.MinimumGain = 16;
        config.LowLightMaximumGain = 200;
        // ComDct is counted in 64ths, so 64 gives every window a factor of exactly one.
        std::fill(std::begin(config.ComDct), std::end(config.ComDct), UCHAR{64});
        // These weights sum to 15, which is the S used in the worked brightness numbers below.
        const UCHAR weights[9] = {1, 1, 1, 2, 4, 2, 2, 1, 1};
        std::copy(weights, weights + 9, config.NormalWeight);
        std::copy(weights, weights + 9, config.BackLightWeight);
        config.BLFlag = 0;
        config.BLValue[0] = 24;
        config.BLValue[1] = 4;
        // The bands run from largest to smallest: index steps 4 3 2 1 0 and gain multipliers 3 3 2
        // 2 2, the same for both directions.
        const UCHAR steps[5] = {4, 3, 2, 1, 0};
        const UCHAR gains[5] = {3, 3, 2, 2, 2};
        std::copy(steps, steps + 5, config.SStepAdd);
        std::copy(steps, steps + 5, config.SStepReduce);
        std::copy(gains, gains + 5, config.SGainAdd);
        std::copy(gains, gains + 5, config.SGainReduce);
        config.DataSumPar[0] = 0;  // smoothing has its own test
        config.ODAEGFlag[0] = 1;
        // The floor the digital integration may fall to.
        config.ODAEGFlag[1] = 16;
        config.NoiseFlag = 1;
        // The top index 18 is the last index flicker mode 1 allows by default.
        context_->topIndex = 18;
        UseFlickerMode(1);
    }

    // Loads the Micron table for the mode. T (fullIndex) is 7 for mode 0 and 3 for mode 1. Every
    // entry gets gain step 2, MinG 16 and MaxG 64, with a normal maximum of 96.
    void UseFlickerMode(ULONG mode) {
        state_.table = ModuleExposureTable(kModuleMicron, mode);
        state_.flickerMode = mode;
        state_.fullIndex = mode == 0 ? 7 : 3;
        std::fill(std::begin(state_.gainStep), std::end(state_.gainStep), UCHAR{2});
        std::fill(std::begin(state_.minGain), std::end(state_.minGain), ULONG{16});
        std::fill(std::begin(state_.maxGain), std::end(state_.maxGain), ULONG{64});
        state_.normalMaximumGain = 96;
    }

    // Status packet whose nine windows all hold `red`, `green`, `blue`.
    static std::array<UCHAR, 53> Status(UCHAR red, UCHAR green, UCHAR blue) {
        // 53 bytes: byte 0 is 0x5A, red is at 24 to 32, green at 34 to 42 and blue at 44 to 52.
        // Bytes 2 and 3 stay free for the fallback cases.
        std::array<UCHAR, 53> status{};
        status[0] = 0x5A;
        for (int k = 0; k < 9; ++k) {
            status[24 + k] = red;
            status[34 + k] = green;
            status[44 + k] = blue;
        }
        return status;
    }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
    CameraContext* context_ = nullptr;
    SensorModuleState state_{};
};

// --- Frame brightness ----------------------------------------------------------------------

TEST_F(ExposureTest, BrightnessWeighsTheWindowsOrFallsBackToTheBridgesMean) {
    struct Case {
        const char* what;
        std::array<UCHAR, 9> weights;
        bool backlight;
        UCHAR level;  // all nine windows, all three colours
        UCHAR comDct;
        UCHAR blFlag;
        ULONG expected;
    };
    // ComDct 32 halves 100 to 50. Weights summing to 0, 256 or 512 fall back to status byte 2, or
    // byte 3 when backlit.
    const Case cases[] = {
        {"uniform windows give their level", {1, 1, 1, 2, 4, 2, 2, 1, 1}, false, 100, 64, 0, 100},
        {"ComDct in 64ths", {1, 1, 1, 2, 4, 2, 2, 1, 1}, false, 100, 32, 0, 50},
        {"zero weights, no backlight: byte 2", {}, false, 100, 64, 0, 0x21},
        {"zero weights, backlight: byte 3", {}, true, 100, 64, 0, 0x43},
        {"weights summing to 256: byte 2", {255, 1, 0, 0, 0, 0, 0, 0, 0}, false, 100, 64, 0, 0x21},
        {"weights summing to 512: byte 3", {255, 255, 2, 0, 0, 0, 0, 0, 0}, true, 100, 64, 0, 0x43},
        {"bright windows without BLFlag", {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 250, 64, 0, 250},
        // Each window: (250 - 181) / 4 = 17, nine of them = 153, capped at BLValue[0] = 24.
        {"overshoot capped by BLValue[0]", {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 250, 64, 1, 274},
        {"no overshoot at 181", {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 181, 64, 1, 181},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorConfiguration& config = context_->config;
        std::copy(c.weights.begin(), c.weights.end(),
                  c.backlight ? config.BackLightWeight : config.NormalWeight);
        // The other set must not be the one used.
        std::fill_n(c.backlight ? config.NormalWeight : config.BackLightWeight, 9, UCHAR{7});
        std::fill(std::begin(config.ComDct), std::end(config.ComDct), c.comDct);
        config.BLFlag = c.blFlag;
        *ShadowRegister(context_, kBacklightRegister) = c.backlight ? 0x40 : 0x00;
        std::array<UCHAR, 53> status = Status(c.level, c.level, c.level);
        // The fallback bytes differ from every window level, so a fallback result cannot be
        // mistaken for a weighted one.
        status[2] = 0x21;
        status[3] = 0x43;
        EXPECT_EQ(FrameBrightness(context_, status.data()), c.expected);
    }
}

// Colours are weighed as Y = R + 2G + B, so the centre window gives 40 + 160 + 120 = 320.
TEST_F(ExposureTest, BrightnessWeighsColoursOneTwoOneAndWindowsByWeight) {
    std::array<UCHAR, 53> status = Status(0, 0, 0);
    status[24 + 4] = 40;  // centre window: red 40, green 80, blue 120 -> Y = 320
    status[34 + 4] = 80;
    status[44 + 4] = 120;
    // Sum = 320 x 4 = 1280; S = 15; 1280 / 60 = 21.
    EXPECT_EQ(FrameBrightness(context_, status.data()), 21U);
    // ComDct 128 is two 64ths, so that window counts double: 42.
    context_->config.ComDct[4] = 128;  // that window counts double
    EXPECT_EQ(FrameBrightness(context_, status.data()), 42U);
}

// BLValue[1] divides the overshoot, and 0 is taken as 1. With divisor 3, the overshoot 69 becomes
// 23. BLValue[0] = 100 is high enough not to cap either result.
TEST_F(ExposureTest, ADivisorOfZeroCountsAsOne) {
    std::array<UCHAR, 53> status = Status(0, 0, 0);
    status[24 + 4] = status[34 + 4] = status[44 + 4] = 250;  // Y = 1000, 1000 / 4 - 181 = 69
    context_->config.BLFlag = 1;
    context_->config.BLValue[0] = 100;
    context_->config.BLValue[1] = 0;
    // 4000 / 60 = 66, plus the overshoot 69 / 1.
    EXPECT_EQ(FrameBrightness(context_, status.data()), 66U + 69U);
    context_->config.BLValue[1] = 3;
    EXPECT_EQ(FrameBrightness(context_, status.data()), 66U + 23U);
}

// --- The decision --------------------------------------------------------------------------

struct DecisionCase {
    const char* what;
    ULONG mode;  // flicker mode
    ULONG opMode;
    ULONG index, gain, digital;
    UCHAR inUse;
    ULONG brightness;
    ULONG expectIndex, expectGain, expectDigital;
    UCHAR expectInUse;
    UCHAR expectFlags;  // bits 1, 2, 4
};

// H = 120, L = 100; bands by r: >= 17, 15-16, 13-14, 11-12, below; steps 4 3 2 1 0, gain
// multipliers 3 3 2 2 2; gain step 2 everywhere, MinG 16, MaxG 64, top gain 96 (OpMode 0) or 200
// (OpMode 3); flicker mode 1: T = 3, indexes 0 to 18; mode 0: T = 7, indexes 4 to 22; the shortest
// entry's integration is 128 in both.
const DecisionCase kDecisions[] = {
    {"inside the window", 1, 0, 10, 40, 128, 0, 110, 10, 40, 128, 0, 0},
    {"exactly H", 1, 0, 10, 40, 128, 0, 120, 10, 40, 128, 0, 0},
    {"exactly L", 1, 0, 10, 40, 128, 0, 100, 10, 40, 128, 0, 0},
    {"2H: r = 16, second band, three entries down at MaxG", 1, 0, 10, 40, 128, 0, 240, 7, 64, 128,
     0, 0x06},
    {"far too bright stops at T", 1, 0, 4, 40, 128, 0, 255, 3, 64, 128, 0, 0x06},
    {"at or below T one entry down", 1, 0, 2, 40, 128, 0, 255, 1, 64, 128, 0, 0x06},
    {"just too bright: the gain falls by 2 x 2", 1, 0, 10, 40, 128, 0, 121, 10, 36, 128, 0, 0x04},
    {"gain below MinG: one entry down at MaxG", 1, 0, 10, 18, 128, 0, 121, 9, 64, 128, 0, 0x06},
    {"at the lowest index the gain stops at MinimumGain", 1, 0, 0, 18, 128, 0, 121, 0, 16, 128, 0,
     0x04},
    {"Y = 0: r = 8 L / 10 = 80, four entries up at MinG", 1, 0, 10, 40, 128, 0, 0, 14, 16, 128, 0,
     0x06},
    {"below T, T within reach: one entry up", 1, 0, 1, 40, 128, 0, 0, 2, 16, 128, 0, 0x06},
    {"just too dark: the gain rises", 1, 0, 10, 40, 128, 0, 95, 10, 44, 128, 0, 0x04},
    {"Y = 70: r = 8 L / (Y + 10) = 10, still the last band", 1, 0, 10, 40, 128, 0, 70, 10, 44, 128,
     0, 0x04},
    {"Y = 62: r = 11, one entry up at MinG", 1, 0, 10, 40, 128, 0, 62, 11, 16, 128, 0, 0x06},
    {"gain above MaxG: one entry up at MinG", 1, 0, 10, 62, 128, 0, 95, 11, 16, 128, 0, 0x06},
    {"top index, OpMode 0: the normal maximum", 1, 0, 18, 95, 128, 0, 95, 18, 96, 128, 0, 0x04},
    {"top index, OpMode 3: up to the low-light maximum", 1, 3, 18, 150, 128, 0, 95, 18, 154, 128, 0,
     0x04},
    {"a far step up stops at the top", 1, 0, 17, 40, 128, 0, 0, 18, 16, 128, 0, 0x06},
    {"mode 0: too bright at the lowest index with the least gain: digital down", 0, 0, 4, 16, 64, 0,
     121, 4, 16, 60, 1, 0x10},
    {"mode 0: the digital integration stops at ODAEGFlag[1]", 0, 0, 4, 16, 18, 1, 121, 4, 16, 16, 1,
     0x10},
    {"mode 0: too dark below full integration: digital up", 0, 0, 4, 16, 60, 1, 95, 4, 16, 128, 1,
     0x10},
    {"mode 0: too dark at full integration: the gain rises", 0, 0, 4, 16, 128, 1, 95, 4, 20, 128, 0,
     0x04},
    {"mode 0: T = 7 keeps an index below it", 0, 0, 5, 40, 128, 0, 255, 5, 34, 128, 0, 0x04},
};

// In "just too bright" Y = 121 gives r = 8 x 121 / 120 = 8, the last band: step 0 and gain 40 - 2
// x 2 = 36. In "Y = 62" r = 800 / 72 = 11, so one entry up at MinG.
TEST_F(ExposureTest, DecisionMovesIndexGainAndDigitalIntegration) {
    for (const DecisionCase& c : kDecisions) {
        SCOPED_TRACE(c.what);
        // The mode is applied first because it resets the table and every gain limit.
        UseFlickerMode(c.mode);
        context_->settings[kOpMode] = c.opMode;
        state_.index = c.index;
        state_.gain = c.gain;
        state_.digital = c.digital;
        state_.digitalInUse = c.inUse;
        // The whole brightness ring holds this frame's value, so no older frame can shift the
        // result.
        std::fill(std::begin(state_.brightness), std::end(state_.brightness), c.brightness);
        // The flags are cleared so the check sees only this decision's bits.
        context_->eventFlags = 0;
        const ExposureDecision decision = DecideExposure(context_, &state_, c.brightness);
        EXPECT_EQ(state_.index, c.expectIndex);
        EXPECT_EQ(state_.gain, c.expectGain);
        EXPECT_EQ(state_.digital, c.expectDigital);
        EXPECT_EQ(state_.digitalInUse, c.expectInUse);
        EXPECT_EQ(context_->eventFlags, c.expectFlags);
        EXPECT_EQ(decision.indexChanged, c.expectIndex != c.index);
        EXPECT_EQ(decision.previousIndex, c.index);
    }
}

TEST_F(ExposureTest, SmoothingMixesTheFourFrameAverage) {
    // Ring 200, 100, 100, 100: average 125; (7 x 125 + 200) / 8 = 134: r = 8, the smallest band
    // (the gain falls); unsmoothed 200 gives r = 13 and two entries down.
    for (const UCHAR enabled : {UCHAR{1}, UCHAR{0}}) {
        SCOPED_TRACE(int{enabled});
        // Smoothing is on only when the first byte is non-zero; 7 and 8 are the weight of the
        // average and the divisor.
        const UCHAR par[4] = {enabled, 1, 7, 8};
        std::copy(par, par + 4, context_->config.DataSumPar);
        state_.index = 10;
        state_.gain = 40;
        state_.digital = 128;
        const ULONG ring[4] = {200, 100, 100, 100};
        std::copy(ring, ring + 4, state_.brightness);
        DecideExposure(context_, &state_, 200);
        EXPECT_EQ(state_.index, enabled != 0 ? 10U : 8U);
        EXPECT_EQ(state_.gain, enabled != 0 ? 36U : 64U);
    }
    const UCHAR zeroDivisor[4] = {1, 1, 7, 0};  // taken as 1: (7 x 125 + 200) is far too bright
    std::copy(zeroDivisor, zeroDivisor + 4, context_->config.DataSumPar);
    state_.index = 10;
    DecideExposure(context_, &state_, 200);
    // 875 + 200 over a divisor of 1 falls into the largest band, step 4, so the index goes from 10
    // to 6.
    EXPECT_EQ(state_.index, 6U);
}

// Control switch 1 selects manual mode. The manual index is cut to 21 at most, even for
// 0xFFFFFFFF, while the manual gain is taken as given, even 1000 or 3.
TEST_F(ExposureTest, ManualModeTakesTheManualValuesWithinTheTable) {
    const struct {
        ULONG index, gain;
        ULONG expectIndex, expectGain;
    } cases[] = {{5, 77, 5, 77},
                 {0, 1000, 0, 1000},
                 {21, 3, 21, 3},
                 {22, 50, 21, 50},
                 {0xFFFFFFFF, 50, 21, 50}};
    SetControlSwitch(context_, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        state_.index = 10;
        state_.gain = 40;
        SetTuned(context_->exposure.manualIndex, c.index);
        SetTuned(context_->exposure.manualGain, c.gain);
        DecideExposure(context_, &state_, 255);  // brightness is not looked at
        EXPECT_EQ(state_.index, c.expectIndex);
        EXPECT_EQ(state_.gain, c.expectGain);
    }
}

// With NoiseFlag, too bright (240) gives kind 1, too dark (0) gives 2, and inside the window (110)
// gives 3 and sets forceNoise. Without it the kind falls to 0. An active effect forces kind 3 on a
// change, but inside the window it keeps the previous kind.
TEST_F(ExposureTest, PendingNoiseKindFollowsTheDirectionAndTheEffect) {
    const struct {
        ULONG brightness;
        UCHAR effect;
        UCHAR noiseFlag;
        ULONG before;
        ULONG expected;
        UCHAR force;
    } cases[] = {
        {240, 0, 1, 0, 1, 0}, {240, 0, 0, 2, 0, 0}, {240, 1, 0, 0, 3, 1},
        {0, 0, 1, 0, 2, 0},   {0, 0, 0, 1, 0, 0},   {0, 1, 1, 0, 3, 1},
        {110, 0, 1, 0, 3, 1}, {110, 0, 0, 2, 0, 0}, {110, 1, 0, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.brightness << " effect " << int{c.effect} << " flag "
                                          << int{c.noiseFlag});
        context_->effectActive = c.effect;
        context_->config.NoiseFlag = c.noiseFlag;
        context_->exposure.forceNoise = 0;
        state_.pendingNoise = c.before;
        state_.index = 10;
        state_.gain = 40;
        DecideExposure(context_, &state_, c.brightness);
        EXPECT_EQ(state_.pendingNoise, c.expected);
        EXPECT_EQ(context_->exposure.forceNoise, c.force);
    }
}

// The hold bit is cleared only if none of the bits 0x01, 0x02 or 0x04 is set; 0x10 does not keep
// the hold.
TEST_F(ExposureTest, HoldIsReleasedOnlyWhenNoExposureWriteIsPending) {
    const struct {
        UCHAR before;
        bool released;
    } cases[] = {{0x80, true}, {0x81, false}, {0x82, false}, {0x84, false}, {0x90, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.before});
        state_.index = 10;
        state_.gain = 40;
        state_.digital = 128;
        context_->eventFlags = c.before;
        DecideExposure(context_, &state_, 110);
        EXPECT_EQ((context_->eventFlags & kEventHoldFrames) == 0, c.released);
    }
}

// Mode 1 spans 0 to 18 and mode 0 spans 4 to 22 at top index 18. A top of 40 is cut to 21 or 25.
// SHighBound 30 in mode 1 raises the low bound only up to the high bound, giving 18 and 18.
TEST_F(ExposureTest, BoundsStayInsideTheTable) {
    const struct {
        ULONG mode;
        UCHAR highBound, top;
        UCHAR odaeg;
        ULONG low, high;
    } cases[] = {{1, 0, 18, 1, 0, 18}, {0, 0, 18, 1, 4, 22}, {0, 2, 18, 0, 2, 22},
                 {1, 0, 40, 1, 0, 21}, {0, 0, 40, 1, 4, 25}, {1, 30, 18, 1, 18, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " top " << int{c.top});
        UseFlickerMode(c.mode);
        context_->config.SHighBound = c.highBound;
        context_->config.ODAEGFlag[0] = c.odaeg;
        context_->topIndex = c.top;
        const ExposureBounds bounds = ExposureIndexBounds(context_, &state_);
        EXPECT_EQ(bounds.low, c.low);
        EXPECT_EQ(bounds.high, c.high);
    }
}

// The middle gain 56 is (16 + 96) / 2. Kind 1 gives 0 below the top index, 1 at the top with gain
// strictly between middle and maximum, 2 at exactly 56 or 96, and 3 far down. Kind 3 gives 8 in
// every row.
TEST_F(ExposureTest, NoiseSituationFollowsThePositionBelowTheTop) {
    // Top index 18, MinG 16, top maximum 96: middle 56.
    const struct {
        ULONG kind, index, gain, expected;
    } cases[] = {
        {1, 17, 40, 0}, {1, 18, 57, 1}, {1, 18, 95, 1}, {1, 18, 56, 2}, {1, 18, 96, 2},
        {1, 5, 40, 3},  {2, 17, 40, 4}, {2, 18, 59, 5}, {2, 18, 93, 5}, {2, 18, 58, 7},
        {2, 18, 95, 7}, {2, 18, 96, 6}, {2, 3, 40, 8},  {3, 17, 40, 8}, {3, 18, 96, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "kind " << c.kind << " at " << c.index << " gain " << c.gain);
        state_.index = c.index;
        state_.gain = c.gain;
        EXPECT_EQ(NoiseSituation(context_, &state_, c.kind), c.expected);
    }
}

// --- Tuning --------------------------------------------------------------------------------

TEST_F(ExposureTest, TuningCommandsSetTheLoopsParameters) {
    SensorConfiguration& config = context_->config;
    const struct {
        ULONG command;
        ULONG argument;
        std::function<ULONG()> read;
        ULONG expected;
    } cases[] = {
        {16, 1, [&] { return ControlSwitch(context_); }, 1},
        {17, 0x123, [&] { return ManualExposureIndex(context_); }, 0x123},
        {18, 0x456, [&] { return ManualExposureGain(context_); }, 0x456},
        {20, 0x1234, [&] { return config.MinimumGain; }, 0x34},
        {21, 0x1234, [&] { return config.NormalMaximumGain[0]; }, 0x1234},
        {22, 0x1299, [&] { return config.LowLightMaximumGain; }, 0x99},
        {24, 0x105, [&] { return ULONG{config.SHighBound}; }, 5},
        {25, 0x1A0, [&] { return ULONG{config.HopeAverage[0]}; }, 0xA0},
        {26, 0x150, [&] { return ULONG{config.HopeAverage[1]}; }, 0x50},
        {27, 0x101, [&] { return ULONG{config.BLFlag}; }, 1},
        {28, 0x130, [&] { return ULONG{config.BLValue[0]}; }, 0x30},
        {29, 0x100, [&] { return ULONG{config.NoiseFlag}; }, 0},
        {30, 0x103, [&] { return ULONG{config.ResFlag}; }, 3},
        {31, 0x101, [&] { return ULONG{config.DataSumPar[0]}; }, 1},
        {32, 90, [&] { return ULONG{config.HopeAverage[0]} * 1000 + config.HopeAverage[1]; },
         90 * 1000 + 82},
        {32, 5, [&] { return ULONG{config.HopeAverage[0]} * 1000 + config.HopeAverage[1]; },
         5 * 1000 + 0},
        {33, 0x100, [&] { return ULONG{config.ODAEGFlag[0]}; }, 0},
        {34, 0x2345, [&] { return config.NormalMaximumGain[1]; }, 0x2345},
        {35, 0x3456, [&] { return config.NormalMaximumGain[2]; }, 0x3456},
        {38, 300, [&] { return ULONG{config.SHighBound}; }, 255},
        {38, 7, [&] { return ULONG{config.SHighBound}; }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << c.command << " " << c.argument);
        const TuningRequest request{c.command, c.argument, 0, nullptr};
        EXPECT_EQ(TuneExposure(nullptr, context_, request), STATUS_SUCCESS);
        EXPECT_EQ(c.read(), c.expected);
    }
    // The numbers inside the tuning range that are no exposure command are refused with
    // STATUS_NOT_SUPPORTED.
    for (const ULONG command : {15U, 19U, 23U, 36U, 37U, 39U, 40U}) {
        const TuningRequest request{command, 1, 0, nullptr};
        EXPECT_EQ(TuneExposure(nullptr, context_, request), STATUS_NOT_SUPPORTED) << command;
    }
}

// moduleState links the running state to the context, so a tuning command can reach its copy.
// Command 21 sets the mode-0 maximum, which is not running, so the copy stays at 96. Command 34
// sets the mode-1 maximum and reaches the copy.
TEST_F(ExposureTest, ANewNormalMaximumReachesTheRunningModesCopy) {
    context_->moduleState = &state_;
    state_.flickerMode = 1;
    state_.normalMaximumGain = 96;
    TuneExposure(nullptr, context_, TuningRequest{21, 300, 0, nullptr});  // mode 0: not running
    EXPECT_EQ(state_.normalMaximumGain, 96U);
    TuneExposure(nullptr, context_, TuningRequest{34, 120, 0, nullptr});
    EXPECT_EQ(state_.normalMaximumGain, 120U);
    // Unlinks state_ so the context keeps no pointer into the fixture once the test ends.
    context_->moduleState = nullptr;
}

}  // namespace

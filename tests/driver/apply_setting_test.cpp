// The user settings as the camera carries them out: which bridge registers each one writes.
#include "driver/sensor/apply_setting.h"
#include "driver/pipeline/white_balance.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/shadow_registers.h"
#include "tests/driver/sensor_fixture.h"

namespace {

using driver_testing::BuiltInDefaults;
using driver_testing::Sensor;

// Every test starts the OV7670 module with its built-in defaults, so register values and stored
// settings begin from the same point in each test.
class ApplySettingTest : public driver_testing::SensorTest {
  protected:
    void SetUp() override {
        SensorTest::SetUp();
        StartWithDefaults(Sensor(5), "OV7670");
    }

    // Turns a UserSetting into its item number by adding kFirstSettingItem. The tests below show
    // the value is stored in settings only when the camera write succeeds.
    NTSTATUS Set(UserSetting setting, ULONG value) {
        return SetUserSetting(Context(), kFirstSettingItem + setting, value);
    }
    UCHAR Reg(UCHAR reg) { return Camera().PeekRegister(reg); }

    // The driver's cached copy of each shadow register must equal the camera's own value after
    // every change a test makes.
    void ExpectShadowsMatchTheCamera() {
        for (UCHAR reg : kShadowRegisters) {
            EXPECT_EQ(*ShadowRegister(Context(), reg), Reg(reg)) << "register " << int{reg};
        }
    }
};

// The levels are centred on 7. Register 0xC3 gets 16 per step away from 7, and bit 1 of 0x8F is
// set below 7. For example, level 0 is 7 steps down, so 112 and negative; level 15 is 8 steps up,
// so 128.
TEST_F(ApplySettingTest, BrightnessWritesMagnitudeAndSign) {
    const struct {
        ULONG level;
        UCHAR magnitude;
        bool negative;
    } cases[] = {{0, 112, true}, {6, 16, true}, {7, 0, false}, {8, 16, false}, {15, 128, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(Set(kBrightness, c.level), STATUS_SUCCESS) << c.level;
        EXPECT_EQ(Reg(0xC3), c.magnitude) << c.level;
        EXPECT_EQ((Reg(0x8F) & 0x02) != 0, c.negative) << c.level;
        // Only bit 1 of 0x8F may change; its other bits stay 0x24.
        EXPECT_EQ(Reg(0x8F) & ~0x02, 0x24) << "other bits of 0x8F kept";
    }
    ExpectShadowsMatchTheCamera();
}

// Each row writes one setting and reads one register. Contrast does not scale linearly: 0 gives
// 142, 7 and 15 give 0, and 14 gives 14.
TEST_F(ApplySettingTest, ContrastGammaSaturationSharpnessBacklightAndGains) {
    const struct {
        UserSetting setting;
        ULONG value;
        UCHAR reg;
        UCHAR expected;
    } cases[] = {
        {kContrast, 0, 0xA9, 142},   {kContrast, 7, 0xA9, 0},      {kContrast, 14, 0xA9, 14},
        {kContrast, 15, 0xA9, 0},    {kSaturation, 9, 0xBB, 0x89}, {kSharpness, 5, 0xA6, 0x5A},
        {kBacklight, 1, 0x8E, 0x40}, {kBacklight, 0, 0x8E, 0x00},  {kRgain, 40, 0x87, 40},
        {kGgain, 41, 0x88, 41},      {kBgain, 42, 0x89, 42},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Set(c.setting, c.value), STATUS_SUCCESS);
        EXPECT_EQ(Reg(c.reg), c.expected) << "setting " << c.setting << " = " << c.value;
        // The stored setting is the value as given, not the value written to the register.
        EXPECT_EQ(Context()->settings[c.setting], c.value);
    }
    // Gamma 3 loads row 3 of the configured GAMMA table into the 17 registers from 0x90 to 0xA0.
    ASSERT_EQ(Set(kGamma, 3), STATUS_SUCCESS);
    for (UCHAR i = 0; i < 17; ++i) {
        EXPECT_EQ(Reg(0x90 + i), Context()->config.GAMMA[3][i]) << int{i};
    }
    EXPECT_EQ(Reg(0x91), 0x02);  // GAMMA3 = 01 02 07 ...
    ExpectShadowsMatchTheCamera();
}

// OpMode 3 writes 3 to 0x0C and 0x15 to both 0xAB and topIndex. OpMode 0 moves topIndex to 0x12
// and changes only the low bits of 0x81.
TEST_F(ApplySettingTest, OpModeChoosesItsFrameRatePairAndTopIndex) {
    ASSERT_EQ(Set(kOpMode, 3), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x0C), 0x03);
    EXPECT_EQ(Reg(0xAB), 0x15);
    EXPECT_EQ(Reg(0x81), 0x25) << "low bits from the pair, high bits kept";
    EXPECT_EQ(Context()->topIndex, 0x15);
    ASSERT_EQ(Set(kOpMode, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x81), 0x22);
    EXPECT_EQ(Context()->topIndex, 0x12);
    ExpectShadowsMatchTheCamera();
}

// The rows run in order, so each effect starts from the previous one's registers. Effect 0 clears
// 0xC0 and sets bit 5 of 0xA8, but leaves bit 7 of 0xC6 as the effect before left it: set after 6,
// clear after 1. Effect 9 behaves like 0.
TEST_F(ApplySettingTest, EffectsSetTheirThreeRegisters) {
    const struct {
        ULONG effect;
        UCHAR c0;
        bool a8;
        bool c6;
        UCHAR active;
    } cases[] = {{6, 0x80, true, true, 1},  {0, 0x00, true, true, 0},  {1, 0x02, false, false, 1},
                 {0, 0x00, true, false, 0}, {3, 0x10, false, true, 1}, {2, 0x04, false, false, 1},
                 {4, 0x20, true, true, 1},  {5, 0x40, false, true, 1}, {9, 0x00, true, true, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(Set(kEffect, c.effect), STATUS_SUCCESS);
        EXPECT_EQ(Reg(0xC0), c.c0) << c.effect;
        EXPECT_EQ((Reg(0xA8) & 0x20) != 0, c.a8) << c.effect;
        EXPECT_EQ((Reg(0xC6) & 0x80) != 0, c.c6) << c.effect;
        EXPECT_EQ(Context()->effectActive, c.active) << c.effect;
    }
    ExpectShadowsMatchTheCamera();
}

// The LED setting always sets bit 2 of 0x0B. Bit 2 of 0x0A is lit only when running is 1, which
// the test sets by hand and clears again at the end.
TEST_F(ApplySettingTest, TheLedIsLitOnlyWhileStreaming) {
    ASSERT_EQ(Set(kLed, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x0B) & 0x04, 0x04);
    EXPECT_EQ(Reg(0x0A) & 0x04, 0x00);
    Context()->running = 1;
    ASSERT_EQ(Set(kLed, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x0A) & 0x04, 0x04);
    ASSERT_EQ(Set(kLed, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x0A) & 0x04, 0x00);
    Context()->running = 0;
    ExpectShadowsMatchTheCamera();
}

// Bulb 1 sets bit 4 of 0x80 and loads a second colour correction set into 0xD0, 0xC7 onward and
// 0xE0 onward.
TEST_F(ApplySettingTest, BulbSwitchesTheColourCorrectionSet) {
    ASSERT_EQ(Set(kBulb, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x10, 0x10);
    EXPECT_EQ(Reg(0xD0), 0xDB);
    EXPECT_EQ(Reg(0xC7 + 3), 0x4D);
    EXPECT_EQ(Reg(0xE0 + 8), 0xF8);
    Camera().ClearTrace();
    ASSERT_EQ(Set(kBulb, 1), STATUS_SUCCESS);
    // When the bit is already set, 0x80 is read but not rewritten; only the three sets are
    // written.
    EXPECT_EQ(Camera().Trace().size(), 4U) << "0x80 read, no rewrite, three sets";
    ASSERT_EQ(Set(kBulb, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x10, 0x00);
    EXPECT_EQ(Reg(0xD0), 0x8B);
    ExpectShadowsMatchTheCamera();
}

// Mode 0 writes the manual gains 20, 30 and 40 to 0x87 to 0x89, and clears bit 2 of 0x80 in both
// the camera and the shadow.
TEST_F(ApplySettingTest, WhiteBalanceChoosesManualGainsOrTheBridge) {
    ASSERT_EQ(Set(kRgain, 20), STATUS_SUCCESS);
    ASSERT_EQ(Set(kGgain, 30), STATUS_SUCCESS);
    ASSERT_EQ(Set(kBgain, 40), STATUS_SUCCESS);
    ASSERT_EQ(Set(kWhiteBalance, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x87), 20);
    EXPECT_EQ(Reg(0x88), 30);
    EXPECT_EQ(Reg(0x89), 40);
    EXPECT_EQ(Reg(0x80) & 0x04, 0);
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x04, 0) << "permission withdrawn";

    // The next part holds only if the white-balance mode is 1. In that mode, white balance 1
    // writes 32 to the red and blue gains and hands balancing to the bridge through bit 2 of 0x80.
    ASSERT_EQ(WhiteBalanceMode(Context()), 1U);
    ASSERT_EQ(Set(kWhiteBalance, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x87), 32);
    EXPECT_EQ(Reg(0x89), 32);
    EXPECT_EQ(Reg(0x80) & 0x04, 0x04) << "the bridge balances";
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x04, 0x04);

    // Mirror keeps the bridge balancing in mode 1.
    ASSERT_EQ(Set(kMirror, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x05, 0x05);
}

// Items 2 and 21 are not settings this path accepts. Out-of-range values are refused before any
// camera access, so the trace stays empty and brightness keeps its default 7.
TEST_F(ApplySettingTest, RefusedItemsValuesAndWritesChangeNothing) {
    EXPECT_EQ(ApplySetting(Context(), 2, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ApplySetting(Context(), 21, 0), STATUS_NOT_SUPPORTED);
    Camera().ClearTrace();
    EXPECT_EQ(Set(kBrightness, 16), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(kContrast, 0x107), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(kGamma, 16), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(kOpMode, 4), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Camera().Trace().empty());
    EXPECT_EQ(Context()->settings[kBrightness], 7U);

    const UCHAR shadow = *ShadowRegister(Context(), 0xBB);
    // With StallControls(1) the next write fails. Neither the shadow nor the stored setting may
    // then change: saturation stays 4, and bit 6 of the 0x66 shadow stays clear.
    Camera().StallControls(1);
    EXPECT_FALSE(NT_SUCCESS(Set(kSaturation, 12)));
    EXPECT_EQ(*ShadowRegister(Context(), 0xBB), shadow);
    EXPECT_EQ(Context()->settings[kSaturation], 4U);
    Camera().StallControls(1);
    EXPECT_FALSE(NT_SUCCESS(Set(kFlicker, 2)));
    EXPECT_EQ(*ShadowRegister(Context(), 0x66) & 0x40, 0);
    ExpectShadowsMatchTheCamera();
}

}  // namespace

namespace {

// The ranges a tool shows and checks are the ones the driver acts on: a checked setting takes its
// highest value and refuses the next, an unchecked one carries the next out as its register does.
TEST_F(ApplySettingTest, SettingRangesAreWhatTheDriverRefusesOrCarriesOut) {
    // Each row gives a setting's highest value and whether one above it is refused. Only
    // Brightness, Contrast, Gamma and OpMode refuse it.
    const struct {
        UserSetting setting;
        ULONG highest;
        bool refused;
    } expected[] = {
        {kMirror, 1, false},       {kFlip, 1, false},        {kBacklight, 1, false},
        {kMonitor, 1, false},      {kBrightness, 15, true},  {kContrast, 15, true},
        {kGamma, 15, true},        {kSaturation, 15, false}, {kSharpness, 15, false},
        {kWhiteBalance, 1, false}, {kRgain, 255, false},     {kGgain, 255, false},
        {kBgain, 255, false},      {kFlicker, 3, false},     {kOpMode, 3, true},
        {kEffect, 6, false},       {kLed, 1, false},         {kBulb, 1, false},
    };
    // The table must cover every setting, so adding a setting without a row here fails this check.
    ASSERT_EQ(std::size(expected), kUserSettingCount);
    for (const auto& e : expected) {
        SCOPED_TRACE(::testing::Message() << "setting " << e.setting);
        const UserSettingRange range = SettingRange(e.setting);
        EXPECT_EQ(range.lowest, 0U);
        EXPECT_EQ(range.highest, e.highest);
        EXPECT_EQ(range.refused, e.refused);
        EXPECT_EQ(Set(e.setting, range.highest), STATUS_SUCCESS);
        // For an unchecked setting, highest + 1 succeeds as well.
        EXPECT_EQ(Set(e.setting, range.highest + 1),
                  range.refused ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS);
    }
}

}  // namespace

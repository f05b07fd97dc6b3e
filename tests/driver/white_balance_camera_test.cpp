// The white-balance loop's conversation with the camera: reading the gains back, what each mode
// switches on in the bridge, and the WhiteBalance setting in the driver's modes.
#include <gtest/gtest.h>

#include <vector>

#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/white_balance.h"
#include "driver/pipeline/white_balance_internal.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/sensor/tuning.h"
#include "tests/driver/sensor_fixture.h"

namespace {

using driver_testing::Sensor;

// Each test starts on a simulated camera with default settings and sensor 5. `Reg` reads a
// register of that camera.
class WhiteBalanceCameraTest : public driver_testing::SensorTest {
  protected:
    void SetUp() override {
        SensorTest::SetUp();
        StartWithDefaults(Sensor(5), "OV7670");
    }
    WhiteBalanceState& State() { return Context()->whiteBalance; }
    UCHAR Reg(UCHAR reg) { return Camera().PeekRegister(reg); }
};

// Green is read directly from register 0x88. Red and blue are each read from register 0xA4 after a
// write with a different selector (wIndex 0x02A4, then 0x03A4). So the trace is five transfers in
// that order, and `current` takes red and blue from the two answers of 0xA4.
TEST_F(WhiteBalanceCameraTest, CurrentGainsComeFromGreenAndTheSelectRegister) {
    Camera().PokeRegister(0x88, 40);
    Camera().ClearTrace();
    ASSERT_EQ(ReadCurrentGains(Context()), STATUS_SUCCESS);
    const std::vector<sim::ControlRecord> trace = Camera().Trace();
    ASSERT_EQ(trace.size(), 5U);
    const struct {
        bool in;
        USHORT index;
    } expected[] = {{true, 0x88}, {false, 0x02A4}, {true, 0xA4}, {false, 0x03A4}, {true, 0xA4}};
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].setup.IsIn(), expected[i].in) << i;
        EXPECT_EQ(trace[i].setup.wIndex, expected[i].index) << i;
    }
    EXPECT_EQ(State().current[1], 40U);
    EXPECT_EQ(State().current[0], trace[2].data.at(0)) << "red as the camera answered";
    EXPECT_EQ(State().current[2], trace[4].data.at(0)) << "blue as the camera answered";

    Camera().PokeRegister(0x88, 0);
    ASSERT_EQ(ReadCurrentGains(Context()), STATUS_SUCCESS);
    // A green register of 0 is stored as 32.
    EXPECT_EQ(State().current[1], 32U) << "0 counts as 32";

    // In mode 4 the gains are the table gains, and the camera is not asked.
    State().mode = 4;
    BuildPixelTables(State(), 50, 40, 30, true);
    Camera().ClearTrace();
    ASSERT_EQ(ReadCurrentGains(Context()), STATUS_SUCCESS);
    EXPECT_TRUE(Camera().Trace().empty());
    EXPECT_EQ(State().current[0], 50U);
    EXPECT_EQ(State().current[2], 30U);
}

// The bridge's own balancing (bit 0x04 of register 0x80) is on only for modes 1 and 5 with
// permission. Modes 2, 8 and 0, or no permission, turn it off. The mode is recorded in every case.
TEST_F(WhiteBalanceCameraTest, ModesDecideWhetherTheBridgeBalances) {
    const struct {
        bool permission;
        ULONG mode;
        bool bridge;
    } cases[] = {{true, 1, true},   {true, 2, false},  {true, 5, true}, {true, 8, false},
                 {false, 1, false}, {false, 5, false}, {true, 0, false}};
    for (const auto& c : cases) {
        SetWhiteBalancePermission(Context(), c.permission);
        ASSERT_EQ(SetWhiteBalanceMode(Context(), c.mode), STATUS_SUCCESS) << c.mode;
        EXPECT_EQ((Reg(0x80) & 0x04) != 0, c.bridge)
            << "mode " << c.mode << " permission " << c.permission;
        EXPECT_EQ(WhiteBalanceMode(Context()), c.mode);
    }
    // Entering mode 5 clears the top two bits of register 0xC5: 0xFF becomes 0x3F.
    Camera().PokeRegister(0xC5, 0xFF);
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 5), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0xC5), 0x3F);
    // Mode 9 is rejected, and the previous mode 5 stays.
    EXPECT_EQ(SetWhiteBalanceMode(Context(), 9), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WhiteBalanceMode(Context()), 5U);
}

// Entering mode 4 from mode 2 moves the state to 3 and builds the tables from the current gains.
// Red 64 against 32 doubles, so `redTable[100]` is 200. All three pending gains carry the green
// target 36.
TEST_F(WhiteBalanceCameraTest, TableModeSendsGreenThreeTimesAndLeavesThroughAForcedStep) {
    SetWhiteBalancePermission(Context(), true);
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
    for (ULONG c = 0; c < 3; ++c) {
        State().current[c] = 32;
        State().step[c] = 2;
    }
    State().current[0] = 64;
    State().target[0] = 40;
    State().target[1] = 36;
    State().target[2] = 28;
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 4), STATUS_SUCCESS);
    EXPECT_EQ(State().state, 3U);
    EXPECT_EQ(State().redTable[100], 200) << "tables from the current gains";
    ASSERT_NE(GainsPending(Context()), 0);
    for (ULONG c = 0; c < 3; ++c) {
        EXPECT_EQ(PendingGain(Context(), c), 36);
    }
    EXPECT_TRUE(PixelGainsAfterStatistics(Context()));
    EXPECT_FALSE(PixelGainsBeforeStatistics(Context()));
    // Clears the pending gains, so the next check sees only the step made on leaving mode 4.
    ClearGainsPending(Context());

    // Leaving the table mode forces one step of size 2 from the current gains toward the targets.
    // Red goes 64 → 62 (target 40), green 32 → 34 (target 36) and blue 32 → 30 (target 28).
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
    EXPECT_EQ(State().state, 2U);
    ASSERT_NE(GainsPending(Context()), 0) << "one forced step from the table gains";
    EXPECT_EQ(PendingGain(Context(), 0), 62);
    EXPECT_EQ(PendingGain(Context(), 1), 34);
    EXPECT_EQ(PendingGain(Context(), 2), 30);
}

// Switching the white-balance setting to automatic in mode 2 writes the targets to registers 0x87,
// 0x88 and 0x89. It clears the bridge bit on the camera, but the shadow register keeps it because
// permission is set. It also forgets the last class and copies the targets into `current`.
TEST_F(WhiteBalanceCameraTest, AutomaticSettingInADriverModeSendsTheTargets) {
    SetWhiteBalancePermission(Context(), true);
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
    State().target[0] = 44;
    State().target[1] = 32;
    State().target[2] = 22;
    State().lastClass = 1;
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kWhiteBalance, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x87), 44);
    EXPECT_EQ(Reg(0x88), 32);
    EXPECT_EQ(Reg(0x89), 22);
    EXPECT_EQ(Reg(0x80) & 0x04, 0) << "the driver balances";
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x04, 0x04) << "with permission";
    EXPECT_EQ(State().lastClass, kWbNoClass);
    EXPECT_EQ(State().current[0], 44U);
    EXPECT_EQ(WhiteBalanceMode(Context()), 2U) << "the setting leaves the mode";
    ULONG applied[3];
    AppliedWhiteBalanceGains(Context(), applied);
    EXPECT_EQ(applied[0], 44U);
    EXPECT_EQ(applied[2], 22U);

    // A green target of 0 makes the setting reset the targets to the base gain, which is 32 when
    // the configuration gives none.
    State().target[1] = 0;
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kWhiteBalance, 1), STATUS_SUCCESS);
    const ULONG base = Context()->config.nBaseGain != 0 ? Context()->config.nBaseGain : 32;
    EXPECT_EQ(State().target[0], base);
    EXPECT_EQ(Reg(0x89), base);

    // Manual mode (0) stops the driver's loop and its statistics.
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kWhiteBalance, 0), STATUS_SUCCESS);
    EXPECT_FALSE(DriverWhiteBalanceActive(Context())) << "manual gains stop the loop";
    EXPECT_FALSE(WhiteBalanceStatisticsAllowed(Context()));
}

// With 96 measured blocks and an all-zero status packet, only the clipping flags act. Strong
// clipping with no countdown switches to mode 8 and restarts the countdown at 5. Once the
// countdown is over and clipping has stopped, the loop returns to mode 2, clears `gainsActive` and
// sets `clipPercentV` to 24.
TEST_F(WhiteBalanceCameraTest, StrongClippingSwitchesToTheAlternateModeAndBack) {
    SetWhiteBalancePermission(Context(), true);
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
    State().measuredBlocks = 96;
    const UCHAR status[kStatusPacketBytes] = {};
    // Frames too dark to estimate from: only the mode switching acts.
    const auto decide = [&](ULONG flags) { DecideWhiteBalance(Context(), status, flags); };

    State().settleCountdown = 0;
    decide(kWbClipStrong);
    EXPECT_EQ(WhiteBalanceMode(Context()), 8U);
    EXPECT_EQ(State().settleCountdown, 5U);
    State().settleCountdown = 3;
    decide(0);
    EXPECT_EQ(WhiteBalanceMode(Context()), 8U) << "still settling";
    State().settleCountdown = 0;
    State().gainsActive = 1;
    decide(0);
    EXPECT_EQ(WhiteBalanceMode(Context()), 2U);
    EXPECT_EQ(State().gainsActive, 0U);
    EXPECT_EQ(State().settleCountdown, 5U);
    EXPECT_EQ(State().clipPercentV, 24U);

    // Alternate mode 7: the tables take the share of clipped blocks.
    State().alternateMode = 7;
    State().recordedRed = 24;
    State().recordedBlue = 0;
    State().gainsActive = 1;
    decide(kWbClipChanging);
    EXPECT_EQ(WhiteBalanceMode(Context()), 7U);
    EXPECT_EQ(State().tableGains[0], 125U);
    EXPECT_EQ(State().tableGains[1], 100U);
    EXPECT_EQ(State().tableGains[2], 100U);
    EXPECT_EQ(State().gainsActive, 0U);
    EXPECT_EQ(Reg(0x80) & 0x04, 0);
    EXPECT_TRUE(PixelGainsBeforeStatistics(Context()));

    // Without mode switching V only decays, once the settle countdown is over.
    ASSERT_EQ(SetWhiteBalanceMode(Context(), 2), STATUS_SUCCESS);
    State().modeSwitching = 0;
    State().clipPercentV = 14;
    State().settleCountdown = 0;
    decide(kWbClipStrong);
    EXPECT_EQ(WhiteBalanceMode(Context()), 2U);
    EXPECT_EQ(State().clipPercentV, 13U);
    State().clipPercentV = 12;
    decide(0);
    EXPECT_EQ(State().clipPercentV, 12U) << "never below its minimum";
}

// Tuning command 56 sets the permission: on turns the bridge bit on in the camera and in its
// shadow, and forgets the last class. Command 51 sets the mode, restarting the countdown at 5 and
// rejecting 9. Command 53 packs the current red, green and blue gains into the buffer with a zero
// fourth byte.
TEST_F(WhiteBalanceCameraTest, TuningSwitchesPermissionAndModeAndReadsTheGains) {
    const auto tune = [&](ULONG command, ULONG argument, ULONG length = 0,
                          UCHAR* buffer = nullptr) {
        return TuneWhiteBalance(nullptr, Context(),
                                TuningRequest{command, argument, length, buffer});
    };
    ASSERT_EQ(WhiteBalanceMode(Context()), 1U);
    State().lastClass = 2;
    ASSERT_EQ(tune(56, 1), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x04, 0x04) << "mode 1 with permission: the bridge balances";
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x04, 0x04);
    EXPECT_EQ(State().lastClass, kWbNoClass);
    ASSERT_EQ(tune(56, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x04, 0);
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x04, 0);

    State().settleCountdown = 0;
    ASSERT_EQ(tune(51, 2), STATUS_SUCCESS);
    EXPECT_EQ(WhiteBalanceMode(Context()), 2U);
    EXPECT_EQ(State().settleCountdown, 5U);
    EXPECT_EQ(tune(51, 9), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WhiteBalanceMode(Context()), 2U);

    Camera().PokeRegister(0x88, 40);
    UCHAR packed[4] = {};
    ASSERT_EQ(tune(53, 0, 4, packed), STATUS_SUCCESS);
    EXPECT_EQ(packed[0], State().current[0]);
    EXPECT_EQ(packed[1], 40);
    EXPECT_EQ(packed[2], State().current[2]);
    EXPECT_EQ(packed[3], 0);
}

}  // namespace

// The user settings at their edges: bit edits of shared registers that must leave the other bits
// alone, values beyond what a register carries, refused writes, every level of the level tables,
// and the exposure loop's top index for each kind of sensor.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/camera/camera_context.h"
#include "driver/pipeline/white_balance.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/sensor_modules.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/sensor/tuning_record.h"
#include "tests/driver/refusing_camera.h"
#include "tests/driver/sensor_trace.h"

namespace {

using driver_testing::BlockStartingAt;
using driver_testing::BlockWriting;
using driver_testing::DefaultConfig;
using driver_testing::ReadSetting;
using driver_testing::Sensor;
using driver_testing::SensorWrites;
using driver_testing::Write;

constexpr ULONG kBoth = kBlockLoaded | kSettingsLoaded;

std::vector<std::uint8_t> Le32(std::initializer_list<ULONG> numbers) {
    std::vector<std::uint8_t> bytes;
    for (const ULONG number : numbers) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(number >> shift));
        }
    }
    return bytes;
}

class SettingEdgesTest : public driver_testing::GatedSensorTest {
  protected:
    void TearDown() override {
        if (Host().Started() && Context()->moduleState != nullptr) {
            CallSensorStop(Context()->sensorModule, Context());
        }
        GatedSensorTest::TearDown();
    }

    NTSTATUS Set(UserSetting setting, ULONG value) {
        return SetUserSetting(Context(), kFirstSettingItem + setting, value);
    }
    UCHAR Reg(UCHAR reg) { return Camera().PeekRegister(reg); }
    UCHAR Shadow(UCHAR reg) { return *ShadowRegister(Context(), reg); }

    // A tuning command without a buffer, as a client sends it.
    NTSTATUS Tune(ULONG command, ULONG argument) {
        TuningRecord record{command, argument, 0, nullptr};
        const KSPROPERTY property{PROPSETID_CameraExtension, 96, KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        const PropertyRequest request{&property, 96, nullptr, 0,
                                      reinterpret_cast<UCHAR*>(&record), sizeof(record),
                                      &returned};
        return RunTuningCommand(Framework()->busDevice, Context(), request);
    }
};

TEST_F(SettingEdgesTest, BulbAndRegisterBitCommandsKeepTheWhiteBalancePermission) {
    // Illuminant class 2 configured: the driver balances (mode 2), so the camera's register 0x80
    // has bit 2 clear while its copy holds the permission. A saved Bulb = 1 is applied after
    // WhiteBalance at every start.
    StartGated(Sensor(5), "OV7670", [](DefaultConfig& defaults) {
        defaults.Value("KVNTTemp2") = Le32({10, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        defaults.settings[kBulb] = 1;
    });
    ASSERT_EQ(Context()->configState, kBoth);
    ASSERT_EQ(WhiteBalanceMode(Context()), 2U);
    EXPECT_EQ(Reg(0x80) & 0x14, 0x10) << "bulb set, the bridge does not balance";
    EXPECT_EQ(Shadow(0x80) & 0x14, 0x14) << "the copy keeps the permission";
    EXPECT_TRUE(DriverWhiteBalanceActive(Context()));

    // Commands 37 and 36 change only their mask in the copy.
    ASSERT_EQ(Tune(37, 0x8010), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x14, 0x00);
    EXPECT_EQ(Shadow(0x80) & 0x14, 0x04);
    ASSERT_EQ(Tune(36, 0x8001), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x05, 0x01);
    EXPECT_EQ(Shadow(0x80) & 0x05, 0x05);
    EXPECT_TRUE(DriverWhiteBalanceActive(Context()));

    // Back to the normal set through the setting: the permission still stays.
    ASSERT_EQ(Set(kBulb, 1), STATUS_SUCCESS);
    ASSERT_EQ(Set(kBulb, 0), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x80) & 0x14, 0x00);
    EXPECT_EQ(Shadow(0x80) & 0x14, 0x04);
    // A register the driver does not copy is still changed.
    ASSERT_EQ(Tune(36, 0x3C81), STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x3C) & 0x81, 0x81);
}

TEST_F(SettingEdgesTest, ValuesBeyondTheRegisterAreKeptAsTheCameraCarriesThemOut) {
    StartGated(Sensor(5), "OV7670");
    const struct {
        UserSetting setting;
        ULONG value;
        ULONG kept;
        UCHAR reg;
        UCHAR mask;
        UCHAR bits;
    } cases[] = {
        {kSaturation, 0x13, 3, 0xBB, 0x0F, 0x03}, {kSharpness, 0x25, 5, 0xA6, 0xF0, 0x50},
        {kEffect, 9, 0, 0xC0, 0xFF, 0x00},        {kEffect, 0x104, 0, 0xC0, 0xFF, 0x00},
        {kFlicker, 6, 2, 0xA8, 0x18, 0x10},       {kFlicker, 5, 1, 0xA8, 0x18, 0x08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " = " << c.value);
        ASSERT_EQ(Set(kEffect, 6), STATUS_SUCCESS);  // an effect that 0 must undo
        ASSERT_EQ(Set(c.setting, c.value), STATUS_SUCCESS);
        EXPECT_EQ(Reg(c.reg) & c.mask, c.bits);
        EXPECT_EQ(Context()->settings[c.setting], c.kept);
        if (c.setting == kEffect) {
            EXPECT_EQ(Context()->effectActive, 0) << "an unknown effect is Normal";
        }
        ASSERT_TRUE(SaveSettings(Context()));
        ULONG saved = 0;
        ASSERT_TRUE(ReadSetting(Pdo(), "CustomConfig",
                                kernel::ToUtf8(kUserSettingNames[c.setting]), &saved));
        EXPECT_EQ(saved, c.kept);
    }

    // Values read from the registry are kept as applied, too (the Monitor preset would replace
    // Saturation).
    driver_testing::WriteSetting(Pdo(), "CustomConfig", "Flicker", 7);
    driver_testing::WriteSetting(Pdo(), "CustomConfig", "Effect", 7);
    ASSERT_TRUE(LoadSettings(Context(), true, kAllSettings, false, nullptr));
    EXPECT_EQ(Context()->settings[kFlicker], 3U);
    EXPECT_EQ(Context()->settings[kEffect], 0U);
}

TEST_F(SettingEdgesTest, FlickerThreeSetsBothModeBitsAndLeavesTheModulesTable) {
    StartGated(Sensor(5), "OV7670");
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    const SensorModuleState* state = Context()->moduleState;
    ASSERT_NE(state, nullptr);
    const struct {
        ULONG value;
        UCHAR a8;
        UCHAR r66;
        ULONG moduleMode;
    } steps[] = {{3, 0x18, 0x00, 1}, {2, 0x10, 0x40, 2}, {3, 0x18, 0x00, 2}, {0, 0x00, 0x00, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "flicker " << step.value);
        ASSERT_EQ(Set(kFlicker, step.value), STATUS_SUCCESS);
        EXPECT_EQ(Reg(0xA8) & 0x18, step.a8);
        EXPECT_EQ(Reg(0x66) & 0x40, step.r66);
        EXPECT_EQ(state->flickerMode, step.moduleMode) << "mode 3 has no table";
        EXPECT_EQ(state->table.entries,
                  ModuleExposureTable(Context()->moduleCode, step.moduleMode).entries);
        EXPECT_EQ(Context()->settings[kFlicker], step.value);
    }
}

TEST_F(SettingEdgesTest, ARefusedColourCorrectionSetFailsTheBulbSetting) {
    StartGated(Sensor(5), "OV7670");
    // The three sets in the order they are written: colour correction, first and second gamma.
    const UCHAR sets[] = {0xD0, 0xC7, 0xE0};
    for (size_t refused = 0; refused < 3; ++refused) {
        SCOPED_TRACE(::testing::Message() << "set at register " << int{sets[refused]});
        Gate().Refuse(BlockStartingAt(sets[refused]), 1);
        Camera().ClearTrace();
        EXPECT_FALSE(NT_SUCCESS(Set(kBulb, 1)));
        EXPECT_EQ(Gate().Refused(), 1U);
        EXPECT_EQ(Context()->settings[kBulb], 0U);
        std::vector<UCHAR> written;
        for (const auto& block : driver_testing::BlockWrites(Camera())) {
            written.push_back(block.at(0).first);
        }
        EXPECT_EQ(written, std::vector<UCHAR>(sets, sets + refused)) << "stops at the refusal";
        Gate().Allow();
        ASSERT_EQ(Set(kBulb, 0), STATUS_SUCCESS);
    }
    EXPECT_EQ(Reg(0xD0), 0x8B) << "the normal set again";
}

// Brightness: an offset of (level - 7) x 16, at most +128, as magnitude and sign. Contrast: two
// steps per level away from 7, bit 7 for the negative side; 7 and 15 change nothing.
TEST_F(SettingEdgesTest, EveryBrightnessAndContrastLevelFollowsItsRule) {
    StartGated(Sensor(5), "OV7670");
    for (ULONG level = 0; level < 16; ++level) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const int offset = std::min((static_cast<int>(level) - 7) * 16, 128);
        ASSERT_EQ(Set(kBrightness, level), STATUS_SUCCESS);
        EXPECT_EQ(Reg(0xC3), std::abs(offset));
        EXPECT_EQ(BrightnessMagnitude(level), std::abs(offset));
        EXPECT_EQ((Reg(0x8F) & 0x02) != 0, offset < 0);

        const int steps = static_cast<int>(level) - 7;
        const int contrast = level == 15 ? 0 : steps < 0 ? 0x80 | (-2 * steps) : 2 * steps;
        ASSERT_EQ(Set(kContrast, level), STATUS_SUCCESS);
        EXPECT_EQ(Reg(0xA9), contrast);
    }
    EXPECT_EQ(BrightnessMagnitude(16), 0);
}

TEST_F(SettingEdgesTest, OpModesTopIndexComesFromThePairOnlyForSensorsWithTheirOwnTable) {
    // Pairs whose second byte differs from its low four bits.
    const std::vector<std::uint8_t> frameRate = {0x01, 0x1B, 0x02, 0x2C, 0x03, 0x3D, 0x04, 0x4E};
    const struct {
        std::uint8_t type;
        const char* defaults;
        bool ownTable;
    } cases[] = {{0, "MICRON", true}, {1, "P41K", true},  {2, "P62K", false}, {3, "W62K", false},
                 {4, "R31", true},    {7, "SN4417", true}, {8, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sensor type " << int{c.type});
        const std::string name = *c.defaults != 0 ? c.defaults : "OV7670";
        StartGated(Sensor(c.type), name, [&](DefaultConfig& defaults) {
            defaults.name = c.defaults;
            defaults.Value("FrameRate") = frameRate;
        });
        ASSERT_EQ(Context()->configState, kBoth);
        ASSERT_EQ(Set(kOpMode, 1), STATUS_SUCCESS);
        EXPECT_EQ(Reg(0xAB), 0x2C);
        EXPECT_EQ(Reg(0x81) & 0x0F, 0x0C);
        EXPECT_EQ(Context()->topIndex, c.ownTable ? 0x2C : 0x0C);
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

TEST_F(SettingEdgesTest, R57BKeepsItsMirrorFlipCopyWhenTheColumnShiftIsRefused) {
    StartGated(Sensor(6), "R57B",
               [](DefaultConfig& defaults) { defaults.Value("MirrorFlip") = {0x10, 0x00}; });
    ASSERT_EQ(Context()->moduleCode, 7);
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    const UCHAR control = Reg(0x80);

    // The sensor's register 0x03 (bus pairs 0x62 = 0x03) refuses the mirror's column shift.
    Gate().Refuse(BlockWriting(0x62, 0x03), 1);
    Camera().ClearSensorTrace();
    EXPECT_FALSE(NT_SUCCESS(Set(kMirror, 1)));
    ASSERT_EQ(Gate().Refused(), 1U);
    EXPECT_EQ(SensorWrites(Camera()), (std::vector<Write>{{0xEC, 0x05}, {0x01, 0x50}}));
    EXPECT_EQ(Context()->config.MirrorFlip[0], 0x10) << "the copy keeps its old value";
    EXPECT_EQ(Context()->config.MirrorFlip[1], 0x00);
    EXPECT_EQ(Context()->settings[kMirror], 0U);
    EXPECT_EQ(Reg(0x80), control) << "the bridge register is not written";

    // The next change starts from the old copy: flip alone.
    Camera().ClearSensorTrace();
    ASSERT_EQ(Set(kFlip, 1), STATUS_SUCCESS);
    EXPECT_EQ(SensorWrites(Camera()),
              (std::vector<Write>{{0xEC, 0x05}, {0x01, 0x90}, {0x03, 0x00}}));
    EXPECT_EQ(Context()->config.MirrorFlip[0], 0x90);
    EXPECT_EQ(Reg(0x80) & 0xC3, 0x02) << "flip only: colour phase 0x00";
}

}  // namespace

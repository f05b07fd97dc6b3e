// The configuration store: loading the sensor's block and the user settings from the driver key,
// writing them to the camera, saving and restoring, and what start-up does when parts are missing.
#include <cstring>

#include "driver/framework/video_formats.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/configuration.h"
#include "driver/sensor/shadow_registers.h"
#include "tests/driver/sensor_fixture.h"

namespace {

using driver_testing::BuiltInDefaults;
using driver_testing::DefaultConfig;
using driver_testing::ReadSetting;
using driver_testing::Sensor;
using driver_testing::WriteDefaultConfig;
using driver_testing::WriteSetting;
using ConfigStoreTest = driver_testing::SensorTest;

// Both load flags together; a start-up that found the sensor's block and the user settings leaves
// configState equal to this.
constexpr ULONG kBoth = kBlockLoaded | kSettingsLoaded;

// Finds a value by name in kConfigurationValues and returns a pointer into context->config at that
// value's offset; an unknown name records a non-fatal failure and returns nullptr.
const UCHAR* Slot(const CameraContext* context, const std::string& name) {
    for (const ConfigurationValue& value : kConfigurationValues) {
        if (kernel::ToUtf8(value.name) == name) {
            return reinterpret_cast<const UCHAR*>(&context->config) + value.offset;
        }
    }
    ADD_FAILURE() << "no slot " << name;
    return nullptr;
}

// Walks kConfigurationValues beside the built-in defaults, index by index, so the table's order
// must match the order of the values in the block.
TEST_F(ConfigStoreTest, EveryValueLandsInItsSlotInTheOrderAndLengthsOfTheBlock) {
    StartWithDefaults(Sensor(5), "OV7670");
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    ASSERT_EQ(defaults.values.size(), kConfigurationValueCount);
    ULONG nextOffset = 0;
    for (ULONG i = 0; i < kConfigurationValueCount; ++i) {
        const ConfigurationValue& slot = kConfigurationValues[i];
        const auto& [name, bytes] = defaults.values[i];
        EXPECT_EQ(kernel::ToUtf8(slot.name), name) << "value " << i;
        // nextOffset is where the slot before ends: a slot at offset 10 of length 4 needs the next
        // one to start at 14 or later.
        EXPECT_GE(slot.offset, nextOffset) << name << " overlaps the slot before it";
        nextOffset = slot.offset + slot.length;
        // The slot length of Reg is not compared with its default; the memcmp below still checks
        // every byte the default supplies.
        if (name != "Reg") {
            EXPECT_EQ(slot.length, bytes.size()) << name;
        }
        const auto* block = reinterpret_cast<const UCHAR*>(&Context()->config) + slot.offset;
        EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0) << name;
    }
    // The last slot must end inside SensorConfiguration.
    EXPECT_LE(nextOffset, sizeof(SensorConfiguration));
    EXPECT_EQ(Context()->config.RegCnt, 24);
    EXPECT_EQ(Context()->config.MinimumGain, 11U);
    EXPECT_EQ(Context()->config.LowLightMaximumGain, 108U);
}

TEST_F(ConfigStoreTest, StartUpWritesBusSettingsRegisterListAndNormalColourCorrection) {
    StartWithDefaults(Sensor(5), "OV7670");
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Camera().PeekRegister(0x61), 0x42);
    EXPECT_EQ(Camera().PeekRegister(0x65), 0x0A);
    EXPECT_EQ(Context()->sensorBusCommand, 0x04);
    // Pairs of the register list that no setting rewrites afterwards.
    EXPECT_EQ(Camera().PeekRegister(0x8C), 0x88);
    EXPECT_EQ(Camera().PeekRegister(0xDA), 0x8E);
    EXPECT_EQ(Camera().PeekRegister(0xE9), 0xA6);
    // Each entry names a value and the register its first byte goes to; byte i lands at first + i,
    // so ColorCorrection byte 2 is read from 0xD2.
    const struct {
        UCHAR first;
        const char* value;
    } sets[] = {{0xD0, "ColorCorrection"}, {0xC7, "RgbGammaN0"}, {0xE0, "RgbGammaN1"}};
    for (const auto& set : sets) {
        const std::vector<std::uint8_t>& bytes =
            const_cast<DefaultConfig&>(defaults).Value(set.value);
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(Camera().PeekRegister(static_cast<UCHAR>(set.first + i)), bytes[i])
                << set.value << " byte " << i;
        }
    }
    EXPECT_EQ(Camera().PeekRegister(0x80) & 0x10, 0) << "the normal set is chosen";
    // After start-up the context's copy of each register in kShadowRegisters has to agree with
    // what the camera holds.
    for (UCHAR reg : kShadowRegisters) {
        EXPECT_EQ(*ShadowRegister(Context(), reg), Camera().PeekRegister(reg))
            << "shadow of register " << int{reg};
    }
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        EXPECT_EQ(Context()->settings[i], defaults.settings[i]) << "setting " << i;
    }
    // The expected bytes come through Slot from the loaded configuration, not from the defaults,
    // so this follows whatever GAMMA8 holds in the block.
    for (ULONG i = 0; i < 17; ++i) {  // Gamma 8
        EXPECT_EQ(Camera().PeekRegister(static_cast<UCHAR>(0x90 + i)),
                  Slot(Context(), "GAMMA8")[i]);
    }
}

TEST_F(ConfigStoreTest, TheFirstMonitorAfterStartUpIsSkippedTheNextLoadsItsPreset) {
    // The seeded defaults carry Brightness 3 and Gamma 2, values no Monitor preset sets, so a
    // preset load would show.
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        DefaultConfig defaults = BuiltInDefaults("OV7670");
        defaults.settings[kBrightness] = 3;
        defaults.settings[kGamma] = 2;
        WriteDefaultConfig(pdo, defaults);
    });
    EXPECT_EQ(Context()->settings[kBrightness], 3U) << "not replaced by the Lcd preset";
    EXPECT_EQ(Camera().PeekRegister(0xC3), 64);
    EXPECT_EQ(Camera().PeekRegister(0x8F) & 0x02, 0x02);
    // The skipped first Monitor apply clears the flag, so the next one is carried out.
    EXPECT_EQ(Context()->skipFirstMonitor, 0);

    // Monitor 1 loads the Lcd preset and Monitor 0 the Crt preset; the two differ in Gamma, 8
    // against 9.
    ASSERT_EQ(ApplySetting(Context(), kFirstSettingItem + kMonitor, 1), STATUS_SUCCESS);
    EXPECT_EQ(Context()->settings[kBrightness], 7U);  // Lcd: 07 07 08 04 04
    EXPECT_EQ(Context()->settings[kGamma], 8U);
    ASSERT_EQ(ApplySetting(Context(), kFirstSettingItem + kMonitor, 0), STATUS_SUCCESS);
    EXPECT_EQ(Context()->settings[kGamma], 9U);  // Crt: 07 07 09 04 04
}

TEST_F(ConfigStoreTest, SavedSettingsComeBackAndWinOverTheDefaults) {
    StartWithDefaults(Sensor(5), "OV7670");
    // Brightness 12 and Effect 4 differ from the defaults, so the restart below shows whether
    // CustomConfig or the defaults were loaded.
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kBrightness, 12), STATUS_SUCCESS);
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kEffect, 4), STATUS_SUCCESS);
    ASSERT_TRUE(SaveSettings(Context()));
    // SaveSettings writes each user setting under its own name in CustomConfig; each one must read
    // back equal to the value in memory.
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        ULONG saved = 0;
        ASSERT_TRUE(
            ReadSetting(Pdo(), "CustomConfig", kernel::ToUtf8(kUserSettingNames[i]), &saved))
            << i;
        EXPECT_EQ(saved, Context()->settings[i]) << i;
    }

    // A restart: the saved values are loaded and applied, not the defaults.
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    ASSERT_EQ(Host().Start(), STATUS_SUCCESS);
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->settings[kBrightness], 12U);
    EXPECT_EQ(Camera().PeekRegister(0xC0), 0x20) << "Monochrome applied";

    // Without "CustomConfig\" the sensor's defaults are used again.
    driver_testing::DeleteDriverSubkey(Pdo(), "CustomConfig");
    // Only the settings flag is cleared, so RepeatMissingConfiguration reloads the settings but
    // not the block; with CustomConfig gone it falls back to the defaults, Brightness 7 and Effect
    // 0.
    Context()->configState = kBlockLoaded;
    RepeatMissingConfiguration(Context());
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->settings[kBrightness], 7U);
    EXPECT_EQ(Context()->settings[kEffect], 0U);
}

// As used here, the second argument of LoadSettings picks CustomConfig (true) or the defaults
// (false), the third picks one setting or kAllSettings, and the fourth with `copy` fills `copy`
// without applying anything.
TEST_F(ConfigStoreTest, OneSettingCanBeReadWithoutChangingTheDevice) {
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        WriteDefaultConfig(pdo, BuiltInDefaults("OV7670"));
        WriteSetting(pdo, "CustomConfig", "Contrast", 11);
    });
    // Receives the values read; Context()->settings is left as it is.
    ULONG copy[kUserSettingCount] = {};
    Camera().ClearTrace();
    EXPECT_TRUE(LoadSettings(Context(), false, kContrast, true, copy));
    EXPECT_EQ(copy[kContrast], 7U);
    EXPECT_TRUE(Camera().Trace().empty()) << "nothing applied";
    // Only Contrast is in "CustomConfig\": a load of all of it fails, a load of Contrast works.
    EXPECT_TRUE(LoadSettings(Context(), true, kContrast, true, copy));
    EXPECT_EQ(copy[kContrast], 11U);
    // CustomConfig holds Contrast alone, so a load of every setting fails and nothing in the
    // context changes.
    EXPECT_FALSE(LoadSettings(Context(), true, kAllSettings, true, copy));
    EXPECT_EQ(Context()->settings[kContrast], 7U) << "the defaults stayed in place";
    EXPECT_FALSE(LoadSettings(Context(), true, 18, true, copy));
}

TEST_F(ConfigStoreTest, WithoutDefaultsTheDeviceStartsUnconfiguredAndRetriesOnUse) {
    // The seed writes nothing to the registry, so neither the block nor the settings can be
    // loaded.
    StartSeeded(Sensor(5), [](DEVICE_OBJECT*) {});
    EXPECT_EQ(Context()->configState, 0U);
    for (ULONG setting : Context()->settings) {
        EXPECT_EQ(setting, 0U);
    }
    // The format lists are still built, from a zeroed ResFlag.
    EXPECT_EQ(Context()->formatCount[0], 7U) << "formats come from the zero ResFlag";

    WriteDefaultConfig(Pdo(), BuiltInDefaults("OV7670"));
    // Once the defaults exist, the next retry loads both parts and writes the register list, so
    // 0x8C holds the same value as after a normal start-up.
    RepeatMissingConfiguration(Context());
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->settings[kGamma], 8U);
    EXPECT_EQ(Camera().PeekRegister(0x8C), 0x88);
}

TEST_F(ConfigStoreTest, ASensorTypeWithoutANameUsesDefaultConfigItself) {
    // The defaults for this sensor type are seeded with no name.
    StartSeeded(Sensor(8), [](DEVICE_OBJECT* pdo) {
        DefaultConfig defaults = BuiltInDefaults("OV7670");
        defaults.name = "";
        WriteDefaultConfig(pdo, defaults);
    });
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->config.RegCnt, 24);
}

TEST_F(ConfigStoreTest, AnEmptyRegisterListStillWritesBusSettingsAndColourCorrection) {
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        DefaultConfig defaults = BuiltInDefaults("OV7670");
        // A RegCnt of 0 gives an empty register list: 0x8C stays 0 instead of 0x88, while the bus
        // settings (0x61) and colour correction are still written.
        defaults.Value("RegCnt") = {0};
        WriteDefaultConfig(pdo, defaults);
    });
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Camera().PeekRegister(0x8C), 0x00) << "no register pair written";
    EXPECT_EQ(Camera().PeekRegister(0x61), 0x42);
    EXPECT_EQ(Camera().PeekRegister(0xD0), 0x8B);
}

TEST_F(ConfigStoreTest, BlockMissingButSettingsPresentStartsWithSettingsOnly) {
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        // The last two arguments write the settings but not the block, as the kSettingsLoaded
        // state below shows.
        WriteDefaultConfig(pdo, BuiltInDefaults("OV7670"), true, false);
    });
    EXPECT_EQ(Context()->configState, kSettingsLoaded);
    EXPECT_EQ(Context()->settings[kGamma], 8U);
}

TEST_F(ConfigStoreTest, AnOverlongValueStopsTheLoadAndAShortOneIsZeroFilled) {
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        DefaultConfig defaults = BuiltInDefaults("OV7670");
        // ColorCorrection gets 3 bytes for its 10-byte slot, and Reg gets 170 bytes, more than its
        // slot takes.
        defaults.Value("ColorCorrection") = {0x11, 0x22, 0x33};
        defaults.Value("Reg") = std::vector<std::uint8_t>(170, 0x55);
        WriteDefaultConfig(pdo, defaults);
    });
    // The overlong Reg stops the block load, so only the settings flag is set; RegCnt and
    // ColorCorrection come before Reg in the block and keep what was loaded.
    EXPECT_EQ(Context()->configState, kSettingsLoaded);
    EXPECT_EQ(Context()->config.RegCnt, 24) << "values before the failure stay";
    EXPECT_EQ(Context()->config.Reg[0], 0x00);
    // The other seven entries are zero, which is the zero filling expected of the short value.
    const UCHAR expected[10] = {0x11, 0x22, 0x33};
    EXPECT_EQ(std::memcmp(Context()->config.ColorCorrection, expected, 10), 0);
    EXPECT_EQ(Camera().PeekRegister(0x65), 0x00) << "a partial block is never written";
}

TEST_F(ConfigStoreTest, EachSettingGetsThreeAttempts) {
    StartWithDefaults(Sensor(5), "OV7670");
    // Mirror comes first and needs one request while no module runs.
    Camera().StallControls(2);
    Camera().ClearTrace();
    EXPECT_TRUE(ApplyAllSettings(Context()));
    EXPECT_EQ(Camera().Trace()[2].outcome, sim::ControlOutcome::Accepted);

    // Three stalls use up all three attempts, so the trace ends after three requests and the apply
    // fails.
    Camera().StallControls(3);
    Camera().ClearTrace();
    EXPECT_FALSE(ApplyAllSettings(Context()));
    EXPECT_EQ(Camera().Trace().size(), 3U) << "the apply stops at the failing setting";

    // A refused apply leaves *settings loaded* clear ("CustomConfig\" does not exist, so only
    // the defaults are applied), and the next use tries again.
    Context()->configState = kBlockLoaded;
    // The stall makes the settings apply fail, so the flag stays clear; the next call, with no
    // stalls left, sets it.
    Camera().StallControls(3);
    RepeatMissingConfiguration(Context());
    EXPECT_EQ(Context()->configState, kBlockLoaded);
    RepeatMissingConfiguration(Context());
    EXPECT_EQ(Context()->configState, kBoth);
}

TEST_F(ConfigStoreTest, TheLoadedResFlagChoosesTheFirstPictureSize) {
    StartSeeded(Sensor(5), [](DEVICE_OBJECT* pdo) {
        DefaultConfig defaults = BuiltInDefaults("OV7670");
        // ResFlag 2 moves the third RGB range to the front of the video list; the still list still
        // starts with range 0.
        defaults.Value("ResFlag") = {2};
        WriteDefaultConfig(pdo, defaults);
    });
    ASSERT_EQ(Context()->formatCount[kVideoStream], 7U);
    EXPECT_EQ(Context()->formatList[kVideoStream][0], &RgbRange(kVideoStream, 2)->DataRange);
    EXPECT_EQ(Context()->formatList[kStillStream][0], &RgbRange(kStillStream, 0)->DataRange);
}

TEST_F(ConfigStoreTest, ABlockTheCameraRefusesFailsTheConfiguration) {
    StartWithDefaults(Sensor(5), "OV7670");
    // Only the settings flag is set, so ConfigureDevice writes the block, and the stalled first
    // write fails it.
    Context()->configState = kSettingsLoaded;
    Camera().StallControls(1);  // the bus settings, the first write of the block
    EXPECT_FALSE(NT_SUCCESS(ConfigureDevice(Context())));
    EXPECT_EQ(Context()->configState, kSettingsLoaded) << "block loaded cleared, settings kept";
    // The next Monitor apply after the failed configuration is skipped again.
    EXPECT_EQ(Context()->skipFirstMonitor, 1);
}

}  // namespace

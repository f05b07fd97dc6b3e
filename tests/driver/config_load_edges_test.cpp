// Loading the configuration when things go wrong or look odd: saved settings the camera refuses
// for a while, values shorter than a setting, a register count beyond the register list, a start-up
// whose register copies cannot be read, the explicit load of the defaults, and the still-image
// value the start-up writes.
#include <cstring>
#include <vector>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_context.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/property_sets.h"
#include "platform/registry/zw.h"
#include "tests/driver/refusing_camera.h"
#include "tests/driver/sensor_trace.h"

namespace {

using driver_testing::BlockWriting;
using driver_testing::BuiltInDefaults;
using driver_testing::DefaultConfig;
using driver_testing::ReadOf;
using driver_testing::ReadSetting;
using driver_testing::Sensor;
using driver_testing::WriteSetting;

// The configState value once both the register block and the user settings are loaded; tests
// compare the whole state against it.
constexpr ULONG kBoth = kBlockLoaded | kSettingsLoaded;

// Writes `bytes` as a binary value below the device's driver key, creating `subkey`.
void WriteBytes(DEVICE_OBJECT* pdo, const std::u16string& subkey, const std::u16string& valueName,
                const std::vector<UCHAR>& bytes) {
    HANDLE driverKey = nullptr;
    // ASSERT in a void helper only returns from the helper, so the calling test goes on after a
    // failure here.
    ASSERT_TRUE(
        NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_WRITE, &driverKey)));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, subkey.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               driverKey, nullptr);
    HANDLE key = nullptr;
    // The subkey is created relative to the driver key through the attributes' root handle. The
    // driver key can then be closed, because the new handle is enough for the write.
    ASSERT_TRUE(NT_SUCCESS(
        ZwCreateKey(&key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)));
    ZwClose(driverKey);
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, valueName.c_str());
    // REG_BINARY of any length lets a test store values that WriteSetting would not produce, such
    // as a value shorter than a setting.
    EXPECT_TRUE(NT_SUCCESS(ZwSetValueKey(key, &value, 0, REG_BINARY,
                                         const_cast<UCHAR*>(bytes.data()),
                                         static_cast<ULONG>(bytes.size()))));
    ZwClose(key);
}

// The 18 settings of `defaults` under "CustomConfig\", with Brightness changed.
void SaveCustom(DEVICE_OBJECT* pdo, const DefaultConfig& defaults, ULONG brightness) {
    // Every setting keeps its default except Brightness, so any difference from the defaults after
    // loading can only come from the saved Brightness.
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        WriteSetting(pdo, "CustomConfig", kernel::ToUtf8(kUserSettingNames[i]),
                     i == kBrightness ? brightness : defaults.settings[i]);
    }
}

class ConfigLoadEdgesTest : public driver_testing::GatedSensorTest {
  protected:
    // The private set's item 21 with its one-byte command.
    NTSTATUS DefaultCommand(UCHAR command) {
        // The command goes in the first byte and the other three bytes stay zero.
        UCHAR data[4] = {command};
        const KSPROPERTY property{PROPSETID_CameraExtension, 21, KSPROPERTY_TYPE_SET};
        const ULONG instance[2] = {0, 0};
        ULONG returned = 0;
        const PropertyRequest request{&property,
                                      21,
                                      reinterpret_cast<const UCHAR*>(instance),
                                      sizeof(instance),
                                      data,
                                      sizeof(data),
                                      &returned};
        // The request goes to the bus device through the private-set handler, and its status is
        // returned so each test can assert success.
        return SetPrivateProperty(Framework()->busDevice, Context(), request);
    }
};

TEST_F(ConfigLoadEdgesTest, SavedSettingsTheCameraRefusesForAWhileAreKeptNotTheDefaults) {
    const DefaultConfig defaults = BuiltInDefaults("OV7670");  // Brightness 7, Monitor 1 (Lcd)
    // The seed stores saved settings with Brightness 12. It then makes the gate refuse three block
    // writes to register 0xC3.
    seed_ = [&](DEVICE_OBJECT* pdo) {
        SaveCustom(pdo, defaults, 12);
        // Brightness is the only setting that writes register 0xC3; its three attempts fail.
        Gate().Refuse(BlockWriting(0xC3), 3);
    };
    StartGated(Sensor(5), "OV7670");
    // Exactly three refusals: every attempt start-up made at the Brightness write was used up.
    ASSERT_EQ(Gate().Refused(), 3U);
    // Only the block flag is set, while the settings flag is still missing.
    EXPECT_EQ(Context()->configState, kBlockLoaded) << "the saved settings are not applied yet";
    EXPECT_EQ(Context()->settings[kBrightness], 12U) << "and not replaced by the defaults";

    // The next use applies them, still without the Monitor preset in the way.
    RepeatMissingConfiguration(Context());
    // Both flags are set after the retry, and Brightness is still the saved 12.
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->settings[kBrightness], 12U);
    EXPECT_EQ(Camera().PeekRegister(0xC3), 80);
    // Reading back 12 after saving shows the retried value is the one that persists.
    ASSERT_TRUE(SaveSettings(Context()));
    ULONG saved = 0;
    ASSERT_TRUE(ReadSetting(Pdo(), "CustomConfig", "Brightness", &saved));
    EXPECT_EQ(saved, 12U);
}

TEST_F(ConfigLoadEdgesTest, ASettingValueShorterThanFourBytesIsNotRead) {
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    seed_ = [&](DEVICE_OBJECT* pdo) {
        SaveCustom(pdo, defaults, 12);
        // Contrast is overwritten with two bytes, shorter than a setting value.
        WriteBytes(pdo, u"CustomConfig", u"Contrast", {0x0B, 0x00});
    };
    StartGated(Sensor(5), "OV7670");
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Context()->settings[kContrast], 7U) << "the defaults, not a short saved value";
    // Brightness is also 7, not the saved 12, so one short value makes start-up take the defaults
    // for every setting.
    EXPECT_EQ(Context()->settings[kBrightness], 7U);
    ULONG copy[kUserSettingCount] = {};
    // Loaded one at a time, the short Contrast fails while Brightness succeeds and puts 12 into
    // copy.
    EXPECT_FALSE(LoadSettings(Context(), true, kContrast, true, copy));
    EXPECT_TRUE(LoadSettings(Context(), true, kBrightness, true, copy));
    EXPECT_EQ(copy[kBrightness], 12U);
}

TEST_F(ConfigLoadEdgesTest, AnExplicitLoadOfTheDefaultsAppliesTheMonitorPreset) {
    // The defaults are changed to Brightness 3 and Gamma 2, so a later value of 7 or 8 can only
    // come from the preset.
    StartGated(Sensor(5), "OV7670", [](DefaultConfig& defaults) {
        defaults.settings[kBrightness] = 3;
        defaults.settings[kGamma] = 2;
    });
    ASSERT_EQ(Context()->settings[kBrightness], 3U) << "start-up skips the preset";

    // Command 0 replaces both changed defaults with the preset values shown.
    ASSERT_EQ(DefaultCommand(0), STATUS_SUCCESS);
    EXPECT_EQ(Context()->settings[kBrightness], 7U);  // Lcd: 07 07 08 04 04
    EXPECT_EQ(Context()->settings[kGamma], 8U);
    EXPECT_EQ(Camera().PeekRegister(0xC3), 0);
    // The explicit load leaves skipFirstMonitor cleared.
    EXPECT_EQ(Context()->skipFirstMonitor, 0);

    // The explicit load of saved settings does skip it.
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kBrightness, 3), STATUS_SUCCESS);
    // Brightness was set to 3 just before. It still reads 3 after commands 1 and 2, so the preset
    // did not overwrite it.
    ASSERT_EQ(DefaultCommand(1), STATUS_SUCCESS);
    ASSERT_EQ(DefaultCommand(2), STATUS_SUCCESS);
    EXPECT_EQ(Context()->settings[kBrightness], 3U);
}

TEST_F(ConfigLoadEdgesTest, ARegisterCountBeyondTheListWritesOnlyThePairsItHolds) {
    const struct {
        UCHAR count;
        ULONG pairs;  // in the list
        ULONG written;
    } cases[] = {{30, 24, 24}, {200, 80, 80}, {10, 24, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << int{c.count} << ", " << c.pairs
                                          << " pairs");
        std::vector<std::uint8_t> list;
        for (ULONG i = 0; i < c.pairs; ++i) {
            list.push_back(0xB2);  // a register no setting uses
            // Pair i carries the value i + 1, so the last pair written has the value equal to how
            // many were written. With count 10, that value is 10.
            list.push_back(static_cast<std::uint8_t>(i + 1));
        }
        StartGated(Sensor(5), "OV7670", [&](DefaultConfig& defaults) {
            defaults.Value("RegCnt") = {c.count};
            defaults.Value("Reg") = list;
        });
        EXPECT_EQ(Context()->configState, kBoth);
        ULONG listWrites = 0;
        for (const driver_testing::Pairs& block : driver_testing::BlockWrites(Camera())) {
            for (const auto& [reg, value] : block) {
                EXPECT_NE(reg, 0x00) << "a pair the list does not hold";
            }
            // The list is the one block that begins with 0xB2, and exactly one such block must
            // appear.
            if (!block.empty() && block[0].first == 0xB2) {
                ++listWrites;
                EXPECT_EQ(block.size(), c.written);
                EXPECT_EQ(block.back().second, c.written);
            }
        }
        EXPECT_EQ(listWrites, 1U);
        EXPECT_EQ(Camera().PeekRegister(0xB2), c.written);
        // The stored RegCnt is brought down to the number of pairs actually written.
        EXPECT_EQ(Context()->config.RegCnt, c.written);
        // Stopping the host lets the next case start the device again from scratch.
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

TEST_F(ConfigLoadEdgesTest, AFailedRegisterCopyReadLeavesTheDeviceStartedButUnconfigured) {
    // 0x0A is the first register the driver copies; nothing else reads it at start-up.
    seed_ = [&](DEVICE_OBJECT*) { Gate().Refuse(ReadOf(0x0A)); };
    StartGated(Sensor(5), "OV7670");
    ASSERT_TRUE(Host().Started());
    EXPECT_GE(Gate().Refused(), 1U);
    // Neither load flag is set, and the flicker setting keeps 0.
    EXPECT_EQ(Context()->configState, 0U);
    EXPECT_EQ(Camera().PeekRegister(0x8C), 0x00) << "no register list written";
    EXPECT_EQ(Context()->settings[kFlicker], 0U);

    // A property read completes the configuration once the camera answers.
    Gate().Allow();
    // Once reads are allowed, reading a setting finishes both loads and writes the register list.
    EXPECT_EQ(ReadUserSetting(Context(), kFlicker), 1U);
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(Camera().PeekRegister(0x8C), 0x88);
}

TEST_F(ConfigLoadEdgesTest, CreateFileNameHoldsTheLinkWithoutATerminatingZero) {
    StartGated(Sensor(5), "OV7670");
    const UNICODE_STRING& link = Context()->deviceInterfaceName;
    ASSERT_GT(link.Length, 0);
    HANDLE key = nullptr;
    ASSERT_TRUE(NT_SUCCESS(IoOpenDeviceRegistryKey(Pdo(), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key)));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CreateFileName");
    // The buffer is 2048 bytes, room for the partial-information header plus the link.
    std::vector<UCHAR> buffer(2048);
    ULONG length = 0;
    const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &length);
    ZwClose(key);
    ASSERT_TRUE(NT_SUCCESS(status));
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    EXPECT_EQ(info->Type, static_cast<ULONG>(REG_EXPAND_SZ));
    ASSERT_EQ(info->DataLength, link.Length);
    EXPECT_EQ(std::memcmp(info->Data, link.Buffer, link.Length), 0);
}

}  // namespace

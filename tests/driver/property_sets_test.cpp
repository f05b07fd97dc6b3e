// The device property sets, sent through the stream class port exactly as a client sends them:
// the advertised items and their minimum sizes, the private items, the processing amplifier and
// the tuning item's own commands.
#include <cstring>
#include <vector>

#include "driver/framework/driver_globals.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/configuration.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/sensor/tuning_record.h"
#include "platform/kernel/device_interface.h"
#include "platform/streamclass/client.h"
#include "tests/driver/sensor_fixture.h"

namespace {

using driver_testing::BuiltInDefaults;
using driver_testing::DefaultConfig;
using driver_testing::ReadSetting;
using driver_testing::Sensor;
using driver_testing::WriteDefaultConfig;

// Both configuration-loaded bits; a started camera with registry defaults reaches this state.
constexpr ULONG kBoth = kBlockLoaded | kSettingsLoaded;

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}: still-image devices.
constexpr GUID kStillImageClass = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// Drives the property handlers through a filter opened on the stream class host, with the camera
// and registry of the sensor fixture.
class PropertySetsTest : public driver_testing::SensorTest {
  protected:
    // A started OV7670 camera (sensor type 5, module OV7670) with its defaults, and its filter.
    void StartDefault(std::uint8_t type = 5, const std::string& name = "OV7670") {
        StartWithDefaults(Sensor(type), name);
        Open();
    }

    // StartDefault calls this; tests that start the camera another way open the filter themselves.
    void Open() { ASSERT_EQ(Host().OpenFilter(&filter_), STATUS_SUCCESS); }

    void TearDown() override {
        // The filter is released before the base teardown runs.
        filter_.reset();
        SensorTest::TearDown();
    }

    // Sends one property request through the filter; returned starts at 0xFFFF so a failed request
    // that leaves the count unwritten is caught by the check below.
    NTSTATUS Send(const GUID& set, ULONG id, ULONG flags, const void* instance, ULONG instanceSize,
                  void* data, ULONG dataSize, ULONG* bytes = nullptr) {
        ULONG returned = 0xFFFF;
        const KSPROPERTY property{set, id, flags};
        const NTSTATUS status =
            filter_->Property(property, instance, instanceSize, data, dataSize, &returned);
        if (!NT_SUCCESS(status)) {
            EXPECT_EQ(returned, 0U) << "a failed request reports bytes (item " << id << ")";
        }
        if (bytes != nullptr) {
            *bytes = returned;
        }
        return status;
    }

    // A get of a private item 3 to 20 with its query word.
    NTSTATUS GetSetting(ULONG item, ULONG query, ULONG* value, ULONG* bytes = nullptr) {
        // Private setting items take two ULONGs of instance; the first is the query word, 0 for
        // the current value, 0x80000000 for the registry default and 0x40000000 for availability,
        // as the tests below use them.
        const ULONG instance[2] = {query, 0};
        return Send(PROPSETID_CameraExtension, item, KSPROPERTY_TYPE_GET, instance,
                    sizeof(instance), value, sizeof(*value), bytes);
    }

    NTSTATUS SetPrivate(ULONG item, const void* data, ULONG size, ULONG* bytes = nullptr) {
        // A set always sends a zero query word.
        const ULONG instance[2] = {0, 0};
        return Send(PROPSETID_CameraExtension, item, KSPROPERTY_TYPE_SET, instance,
                    sizeof(instance), const_cast<void*>(data), size, bytes);
    }

    NTSTATUS SetValue(ULONG item, ULONG value) { return SetPrivate(item, &value, sizeof(value)); }

    NTSTATUS ProcAmp(ULONG item, ULONG flags, KSPROPERTY_VIDEOPROCAMP_S* data,
                     ULONG* bytes = nullptr) {
        // The header is built only for its size: the 40-byte structure starts with the 24-byte
        // property header, so the instance is its remaining 16 bytes.
        const KSPROPERTY header{PROPSETID_VIDCAP_VIDEOPROCAMP, item, flags};
        // The instance is the rest of the 40-byte structure, as clients send it.
        return Send(PROPSETID_VIDCAP_VIDEOPROCAMP, item, flags,
                    reinterpret_cast<const UCHAR*>(data) + sizeof(header),
                    sizeof(*data) - sizeof(header), data, sizeof(*data), bytes);
    }

    // Sends a TuningRecord as the data of item 96 with no instance; recordBytes lets a test cut
    // the record short, 7 bytes before the argument is complete and 8 before the buffer fields.
    NTSTATUS Tune(ULONG command, ULONG argument, void* buffer = nullptr, ULONG length = 0,
                  ULONG recordBytes = sizeof(TuningRecord)) {
        TuningRecord record{command, argument, length, buffer};
        return Send(PROPSETID_CameraExtension, 96, KSPROPERTY_TYPE_SET, nullptr, 0, &record,
                    recordBytes);
    }

    std::unique_ptr<streamclass::KsFilter> filter_;
};

// The port checks each item's allowed access and minimum instance and data sizes before the
// handler is called.
TEST_F(PropertySetsTest, PortRefusesWhatTheTablesDoNotAllowBeforeTheDriverSeesIt) {
    StartDefault();
    UCHAR instance[16] = {};
    UCHAR data[64] = {};
    // Item 0 needs an 8-byte instance and 16 bytes of data, so one byte short of either fails;
    // item 1 has no get, item 21 no get, item 23, item 130, processing amplifier item 2 and the
    // connection set are not found.
    const struct {
        const GUID* set;
        ULONG id;
        ULONG flags;
        ULONG instanceSize;
        ULONG dataSize;
        NTSTATUS expected;
    } cases[] = {
        {&PROPSETID_CameraExtension, 0, KSPROPERTY_TYPE_GET, 8, 15, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 0, KSPROPERTY_TYPE_GET, 7, 16, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 1, KSPROPERTY_TYPE_GET, 0, 3, STATUS_INVALID_DEVICE_REQUEST},
        {&PROPSETID_CameraExtension, 1, KSPROPERTY_TYPE_SET, 0, 2, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 2, KSPROPERTY_TYPE_GET, 0, 2, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 7, KSPROPERTY_TYPE_GET, 0, 4, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 20, KSPROPERTY_TYPE_SET, 8, 3, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 21, KSPROPERTY_TYPE_GET, 8, 4, STATUS_INVALID_DEVICE_REQUEST},
        {&PROPSETID_CameraExtension, 23, KSPROPERTY_TYPE_GET, 8, 4, STATUS_NOT_FOUND},
        {&PROPSETID_CameraExtension, 96, KSPROPERTY_TYPE_SET, 0, 3, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_CameraExtension, 130, KSPROPERTY_TYPE_SET, 0, 4, STATUS_NOT_FOUND},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, 16, 39, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, 15, 40, STATUS_BUFFER_TOO_SMALL},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 2, KSPROPERTY_TYPE_GET, 16, 40, STATUS_NOT_FOUND},
        {&KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET, 0, 4, STATUS_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // A zero instance size sends a null instance, as clients do for items without one.
        EXPECT_EQ(Send(*c.set, c.id, c.flags, c.instanceSize != 0 ? instance : nullptr,
                       c.instanceSize, data, c.dataSize),
                  c.expected)
            << "item " << c.id << " flags " << c.flags << " sizes " << c.instanceSize << "/"
            << c.dataSize;
    }
}

// These items pass the port's checks but the driver gives no answer for them.
TEST_F(PropertySetsTest, ItemsWithoutAnAnswerFailNotSupported) {
    StartDefault();
    UCHAR instance[8] = {};
    UCHAR data[24] = {};
    const struct {
        ULONG id;
        ULONG flags;
        ULONG instanceSize;
    } cases[] = {
        {22, KSPROPERTY_TYPE_GET, 8},
        {22, KSPROPERTY_TYPE_SET, 8},
        {96, KSPROPERTY_TYPE_GET, 0},
        {128, KSPROPERTY_TYPE_GET, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Send(PROPSETID_CameraExtension, c.id, c.flags,
                       c.instanceSize != 0 ? instance : nullptr, c.instanceSize, data, 24),
                  STATUS_NOT_SUPPORTED)
            << "item " << c.id;
    }
    EXPECT_EQ(TakeSnapshotRequest(Context()), 0) << "a get of item 128 asked for a snapshot";
}

TEST_F(PropertySetsTest, BlockItemReturnsVersionProductAndTheStoredWord) {
    StartDefault();
    UCHAR block[16];
    std::memset(block, 0, sizeof(block));
    const ULONG word = 0xA1B2C3D4;
    // The word sits at offset 8 of the 16-byte block; a get returns the version at offset 0, the
    // product at 4 and the stored word at 8.
    std::memcpy(block + 8, &word, sizeof(word));
    ULONG bytes = 0;
    const ULONG instance[2] = {0, 0};
    ASSERT_EQ(
        Send(PROPSETID_CameraExtension, 0, KSPROPERTY_TYPE_SET, instance, 8, block, 16, &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(bytes, 16U);

    // Filling with 0xEE means each checked field must have been written by the get.
    std::memset(block, 0xEE, sizeof(block));
    ASSERT_EQ(
        Send(PROPSETID_CameraExtension, 0, KSPROPERTY_TYPE_GET, instance, 8, block, 16, &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(bytes, 16U);
    ULONG version = 0;
    USHORT product = 0;
    ULONG stored = 0;
    std::memcpy(&version, block, 4);
    std::memcpy(&product, block + 4, 2);
    std::memcpy(&stored, block + 8, 4);
    EXPECT_EQ(version, 1U);
    EXPECT_EQ(product, 0x0752);
    EXPECT_EQ(stored, word);
}

TEST_F(PropertySetsTest, RegisterItemsWriteAndReadTheAddressStoredByItemOne) {
    StartDefault();
    const UCHAR write[3] = {0, 0x13, 0x5A};  // selector, register, value
    ULONG bytes = 0;
    // Item 1 takes the 3-byte selector, register and value first; item 2's set then writes the
    // value to the camera register 0x13.
    ASSERT_EQ(Send(PROPSETID_CameraExtension, 1, KSPROPERTY_TYPE_SET, nullptr, 0,
                   const_cast<UCHAR*>(write), 3),
              STATUS_SUCCESS);
    ASSERT_EQ(Send(PROPSETID_CameraExtension, 2, KSPROPERTY_TYPE_SET, nullptr, 0,
                   const_cast<UCHAR*>(write), 3, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(Camera().PeekRegister(0x13), 0x5A);

    // Changing the register on the camera directly shows the next read goes to the device.
    Camera().PokeRegister(0x13, 0x77);
    UCHAR read[3] = {0, 0x13, 0};
    // A get of item 2 takes the same 3 bytes as instance and data and returns the selector and
    // register unchanged with the value in byte 2.
    ASSERT_EQ(Send(PROPSETID_CameraExtension, 2, KSPROPERTY_TYPE_GET, read, 3, read, 3, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 3U);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[1], 0x13);
    EXPECT_EQ(read[2], 0x77);

    // The camera's failure is the request's.
    Camera().StallControls(1);
    const NTSTATUS status =
        Send(PROPSETID_CameraExtension, 2, KSPROPERTY_TYPE_GET, read, 3, read, 3, &bytes);
    EXPECT_FALSE(NT_SUCCESS(status));
    Camera().ClearControlFaults();
}

TEST_F(PropertySetsTest, SettingItemsAnswerCurrentDefaultAndStoreOnlyWhatWasApplied) {
    StartDefault();
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    ASSERT_EQ(Context()->configState, kBoth);
    // Each user setting has its own item, kFirstSettingItem plus its index, and a current-value
    // get answers 4 bytes.
    for (ULONG index = 0; index < kUserSettingCount; ++index) {
        ULONG value = 0xDEAD;
        ULONG bytes = 0;
        ASSERT_EQ(GetSetting(kFirstSettingItem + index, 0, &value, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, 4U);
        EXPECT_EQ(value, Context()->settings[index]) << "setting " << index;
    }

    const ULONG item = kFirstSettingItem + kBrightness;
    // Picks a value other than the default: 4 when the default brightness is 3, otherwise 3.
    const ULONG changed = defaults.settings[kBrightness] == 3 ? 4 : 3;
    ULONG bytes = 0;
    ASSERT_EQ(SetPrivate(item, &changed, 4, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 4U);
    EXPECT_EQ(Context()->settings[kBrightness], changed);
    ULONG value = 0;
    ASSERT_EQ(GetSetting(item, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, changed);

    // The default comes from the registry, and the query changes nothing.
    ASSERT_EQ(GetSetting(item, 0x80000000, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, defaults.settings[kBrightness]);
    EXPECT_EQ(Context()->settings[kBrightness], changed);

    // A value the camera's tables do not have is refused and not stored.
    const ULONG wrong = 200;
    EXPECT_FALSE(NT_SUCCESS(SetPrivate(item, &wrong, 4, &bytes)));
    EXPECT_EQ(Context()->settings[kBrightness], changed);
}

// Without the DefaultConfig subkey a default query still succeeds and answers 0.
TEST_F(PropertySetsTest, DefaultQueryOfAMissingValueAnswersZero) {
    StartDefault();
    driver_testing::DeleteDriverSubkey(Pdo(), "DefaultConfig");
    ULONG value = 0xDEAD;
    ASSERT_EQ(GetSetting(kFirstSettingItem + kContrast, 0x80000000, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0U);
}

// Availability queries answer without asking the camera: 1 for mirror, flip, flicker and operating
// mode, 0 for bulb; the rest report 4 bytes but leave the buffer as it was.
TEST_F(PropertySetsTest, AvailabilityOfTheSettingsWithoutTheCamerasHelp) {
    StartDefault();
    const struct {
        ULONG index;
        ULONG expected;
    } cases[] = {
        {kMirror, 1},
        {kFlip, 1},
        {kFlicker, 1},
        {kOpMode, 1},
        {kBulb, 0},
        // Nothing to ask: the caller's buffer stays as it was.
        {kBrightness, 0xCAFE},
        {kEffect, 0xCAFE},
        {kWhiteBalance, 0xCAFE},
    };
    for (const auto& c : cases) {
        // 0xCAFE makes an untouched buffer visible.
        ULONG value = 0xCAFE;
        ULONG bytes = 0;
        ASSERT_EQ(GetSetting(kFirstSettingItem + c.index, 0x40000000, &value, &bytes),
                  STATUS_SUCCESS);
        EXPECT_EQ(value, c.expected) << "setting " << c.index;
        EXPECT_EQ(bytes, 4U);
    }
}

TEST_F(PropertySetsTest, SensorTypeThreeCannotMirrorOrFlip) {
    // Sensor type 3 answers 0 for both mirror and flip availability.
    StartDefault(3, "W62K");
    for (const ULONG index : {ULONG{kMirror}, ULONG{kFlip}}) {
        ULONG value = 0xCAFE;
        ASSERT_EQ(GetSetting(kFirstSettingItem + index, 0x40000000, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, 0U) << "setting " << index;
    }
}

TEST_F(PropertySetsTest, LedAvailabilityReleasesTheDriveBitAndReadsTheLine) {
    StartDefault();
    for (const UCHAR sense : {UCHAR{0x08}, UCHAR{0xF7}}) {
        // The camera and its shadow copy both start at 0xFF; the query clears bit 0x08 in both,
        // giving 0xF7, then reports bit 0x08 of register 0x0A, so a read of 0x08 answers 1 and
        // 0xF7 answers 0.
        Camera().PokeRegister(0x0B, 0xFF);
        *ShadowRegister(Context(), 0x0B) = 0xFF;
        Camera().PokeRegister(0x0A, sense);
        ULONG value = 0xCAFE;
        ASSERT_EQ(GetSetting(kFirstSettingItem + kLed, 0x40000000, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, (sense & 0x08) != 0 ? 1U : 0U) << "register 0x0A " << unsigned{sense};
        EXPECT_EQ(Camera().PeekRegister(0x0B), 0xF7);
        EXPECT_EQ(*ShadowRegister(Context(), 0x0B), 0xF7);
    }
    // A stalled control transfer makes the availability query fail.
    Camera().StallControls(1);
    ULONG value = 0xCAFE;
    EXPECT_FALSE(NT_SUCCESS(GetSetting(kFirstSettingItem + kLed, 0x40000000, &value)));
    Camera().ClearControlFaults();
}

TEST_F(PropertySetsTest, ProcAmpAnswersZeroUntilTheConfigurationIsLoaded) {
    // The seeder writes nothing, so neither configuration bit is set after start.
    StartSeeded(Sensor(5), [](DEVICE_OBJECT*) {});  // nothing in the registry
    Open();
    ASSERT_EQ(Context()->configState & kBoth, 0U);
    KSPROPERTY_VIDEOPROCAMP_S answer{};
    answer.Value = 99;
    ULONG bytes = 0;
    ASSERT_EQ(ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET, &answer, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 40U);
    // Before the configuration loads, a get answers value 0 with flags and capabilities both 2,
    // the manual flag.
    EXPECT_EQ(answer.Value, 0);
    EXPECT_EQ(answer.Flags, 2U);
    EXPECT_EQ(answer.Capabilities, 2U);

    // Once the defaults appear, the next read completes the configuration and answers them.
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    // Writing the defaults after start lets the next get load them and set both configuration
    // bits.
    WriteDefaultConfig(Pdo(), defaults);
    ASSERT_EQ(ProcAmp(KSPROPERTY_VIDEOPROCAMP_GAMMA, KSPROPERTY_TYPE_GET, &answer), STATUS_SUCCESS);
    EXPECT_EQ(Context()->configState, kBoth);
    EXPECT_EQ(answer.Value, static_cast<LONG>(defaults.settings[kGamma]));
}

TEST_F(PropertySetsTest, ProcAmpItemsMapToTheirSettings) {
    StartDefault();
    const struct {
        ULONG item;
        ULONG index;
        LONG value;
    } cases[] = {
        {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, kBrightness, 9},
        {KSPROPERTY_VIDEOPROCAMP_CONTRAST, kContrast, 5},
        {KSPROPERTY_VIDEOPROCAMP_SATURATION, kSaturation, 2},
        {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, kSharpness, 11},
        {KSPROPERTY_VIDEOPROCAMP_GAMMA, kGamma, 3},
    };
    for (const auto& c : cases) {
        // Each set uses the manual flag and stores the value in the matching setting.
        KSPROPERTY_VIDEOPROCAMP_S request{};
        request.Value = c.value;
        request.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        ULONG bytes = 0;
        ASSERT_EQ(ProcAmp(c.item, KSPROPERTY_TYPE_SET, &request, &bytes), STATUS_SUCCESS)
            << "item " << c.item;
        EXPECT_EQ(bytes, 40U);
        EXPECT_EQ(Context()->settings[c.index], static_cast<ULONG>(c.value)) << "item " << c.item;
        KSPROPERTY_VIDEOPROCAMP_S answer{};
        ASSERT_EQ(ProcAmp(c.item, KSPROPERTY_TYPE_GET, &answer), STATUS_SUCCESS);
        EXPECT_EQ(answer.Value, c.value) << "item " << c.item;
    }
    // A negative value is refused and contrast keeps the 5 set in the loop.
    KSPROPERTY_VIDEOPROCAMP_S negative{};
    negative.Value = -1;
    EXPECT_FALSE(
        NT_SUCCESS(ProcAmp(KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, &negative)));
    EXPECT_EQ(Context()->settings[kContrast], 5U);
}

TEST_F(PropertySetsTest, DefaultItemSavesRestoresAndReloads) {
    StartDefault();
    const DefaultConfig defaults = BuiltInDefaults("OV7670");
    // Item 21 takes a command byte: 1 saves, 0 loads the defaults, 2 loads the saved set, and
    // anything else is not supported.
    const UCHAR save = 1;
    const UCHAR loadDefaults = 0;
    const UCHAR loadCustom = 2;
    const UCHAR unknown = 3;

    // Nothing saved yet: restoring fails.
    EXPECT_EQ(SetPrivate(21, &loadCustom, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SetPrivate(21, &unknown, 4), STATUS_NOT_SUPPORTED);

    // Sharpness is changed before saving so the saved set differs from the defaults.
    ASSERT_EQ(SetValue(kFirstSettingItem + kSharpness, 13), STATUS_SUCCESS);
    ASSERT_EQ(SetPrivate(21, &save, 4), STATUS_SUCCESS);
    // Saving writes every user setting under its own name in the CustomConfig subkey.
    for (ULONG index = 0; index < kUserSettingCount; ++index) {
        ULONG stored = 0xDEAD;
        ASSERT_TRUE(
            ReadSetting(Pdo(), "CustomConfig", kernel::ToUtf8(kUserSettingNames[index]), &stored))
            << "setting " << index << " not saved";
        EXPECT_EQ(stored, Context()->settings[index]) << "setting " << index;
    }

    // The defaults come back, then the saved set; its Sharpness survives the Monitor preset.
    ASSERT_EQ(SetPrivate(21, &loadDefaults, 4), STATUS_SUCCESS);
    EXPECT_NE(Context()->settings[kSharpness], 13U);
    ASSERT_EQ(SetPrivate(21, &loadCustom, 4), STATUS_SUCCESS);
    EXPECT_EQ(Context()->settings[kSharpness], 13U);
    EXPECT_EQ(Context()->configState, kBoth);
}

TEST_F(PropertySetsTest, SnapshotAndStillInterfaceItems) {
    StartDefault();
    // A set of item 128 raises the snapshot request.
    ASSERT_EQ(SetValue(128, 0), STATUS_SUCCESS);
    EXPECT_EQ(TakeSnapshotRequest(Context()), 1);

    ULONG listed = 0xDEAD;
    ULONG bytes = 0;
    // A get of item 129 answers 1 while the still interface is listed; a set of item 129 takes it
    // off, after which the get answers 0 and the still-image class lists no interface for the
    // device.
    ASSERT_EQ(
        Send(PROPSETID_CameraExtension, 129, KSPROPERTY_TYPE_GET, nullptr, 0, &listed, 4, &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(listed, 1U);
    EXPECT_EQ(bytes, 4U);

    ASSERT_EQ(SetValue(129, 0), STATUS_SUCCESS);
    ASSERT_EQ(Send(PROPSETID_CameraExtension, 129, KSPROPERTY_TYPE_GET, nullptr, 0, &listed, 4),
              STATUS_SUCCESS);
    EXPECT_EQ(listed, 0U);
    WCHAR* list = nullptr;
    ASSERT_EQ(IoGetDeviceInterfaces(&kStillImageClass, Pdo(), 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(list[0], 0) << "the interface is still enabled";
    ExFreePool(list);
}

// ---------------------------------------------------------------------------------------------
// The tuning item

TEST_F(PropertySetsTest, TuningCommandsOfTheItemItself) {
    StartDefault();
    // Commands 2 to 8 need neither buffer nor argument and all succeed.
    for (ULONG command = 2; command <= 8; ++command) {
        EXPECT_EQ(Tune(command, 0), STATUS_SUCCESS) << "command " << command;
    }
    ULONG answer = 0xDEAD;
    // Command 10 answers the module code into a 4-byte buffer, and command 23 answers 5 for this
    // camera.
    ASSERT_EQ(Tune(10, 0, &answer, 4), STATUS_SUCCESS);
    EXPECT_EQ(answer, Context()->moduleCode);
    EXPECT_NE(answer, 0U);
    ASSERT_EQ(Tune(23, 0, &answer, 4), STATUS_SUCCESS);
    EXPECT_EQ(answer, 5U);
    // Command 11 stores its argument as the tuning value, command 40 as the JPEG flag.
    ASSERT_EQ(Tune(11, 0x12345678), STATUS_SUCCESS);
    EXPECT_EQ(Context()->properties.tuningValue, 0x12345678U);
    ASSERT_EQ(Tune(40, 0x4), STATUS_SUCCESS);
    EXPECT_EQ(Context()->config.nJpegFlag, 0x4U);

    // 36 sets, 37 clears the mask (first byte) in the register (second byte).
    Camera().PokeRegister(0x13, 0x30);
    // 0x1305 sets mask 0x05 in register 0x13, so 0x30 becomes 0x35; 0x1311 then clears mask 0x11,
    // so 0x35 becomes 0x24.
    ASSERT_EQ(Tune(36, 0x1305), STATUS_SUCCESS);
    EXPECT_EQ(Camera().PeekRegister(0x13), 0x35);
    ASSERT_EQ(Tune(37, 0x1311), STATUS_SUCCESS);
    EXPECT_EQ(Camera().PeekRegister(0x13), 0x24);
    // A mirrored register's copy follows, so a later setting keeps the change.
    ASSERT_EQ(Tune(36, 0x8040), STATUS_SUCCESS);
    EXPECT_EQ(*ShadowRegister(Context(), 0x80) & 0x40, 0x40);

    // Commands outside the handled ones, including 1, 9, 143 and the largest value, are not
    // supported.
    EXPECT_EQ(Tune(1, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Tune(9, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Tune(143, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Tune(0xFFFFFFFF, 0), STATUS_NOT_SUPPORTED);
}

TEST_F(PropertySetsTest, TransfersPerStreamTakesOnlyWhatTheStreamRecordHolds) {
    StartDefault();
    // The transfer count is process-wide, so it is saved here and restored at the end.
    const ULONG before = IsoTransfersPerStream;
    // Command 41 accepts 1 and 2; 0 and 3 are refused and leave the count as it was.
    ASSERT_EQ(Tune(41, 1), STATUS_SUCCESS);
    EXPECT_EQ(IsoTransfersPerStream, 1U);
    EXPECT_EQ(Tune(41, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Tune(41, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IsoTransfersPerStream, 1U);
    ASSERT_EQ(Tune(41, 2), STATUS_SUCCESS);
    IsoTransfersPerStream = before;
}

TEST_F(PropertySetsTest, TuningRecordsAndBuffersAreCheckedBeforeUse) {
    StartDefault();
    ULONG answer = 0xDEAD;
    // A record cut short of its argument.
    EXPECT_EQ(Tune(2, 0, nullptr, 0, 7), STATUS_BUFFER_TOO_SMALL);
    // A record without the buffer fields runs the commands that need none ...
    EXPECT_EQ(Tune(11, 7, nullptr, 0, 8), STATUS_SUCCESS);
    EXPECT_EQ(Context()->properties.tuningValue, 7U);
    // ... and offers no buffer to those that need one.
    EXPECT_EQ(Tune(10, 0, &answer, 4, 8), STATUS_BUFFER_TOO_SMALL);
    // A null buffer fails even with a sufficient length; 3 bytes is short of the 4-byte answer and
    // 29 is short of the 30 the statistics command needs.
    EXPECT_EQ(Tune(10, 0, nullptr, 4), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Tune(10, 0, &answer, 3), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Tune(48, 0, &answer, 29), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(answer, 0xDEADU) << "a refused command wrote the buffer";
}

TEST_F(PropertySetsTest, StatisticsCommandReturnsThePacketWindowsAndNoMore) {
    StartDefault();
    // 29 distinct bytes, 0x40 upward, are stored as the statistics packet.
    UCHAR packet[29];
    for (ULONG i = 0; i < sizeof(packet); ++i) {
        packet[i] = static_cast<UCHAR>(0x40 + i);
    }
    StoreSharedBytes(Context()->statistics, packet, sizeof(packet));
    UCHAR buffer[40];
    std::memset(buffer, 0xEE, sizeof(buffer));
    // With a 30-byte buffer the command copies the 29 packet bytes, writes 0 at offset 29 and
    // leaves everything from offset 30 untouched.
    ASSERT_EQ(Tune(48, 0, buffer, 30), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, packet, sizeof(packet)), 0);
    EXPECT_EQ(buffer[29], 0) << "the byte after the packet's end";
    for (ULONG i = 30; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], 0xEE) << "written past the length at " << i;
    }
}

TEST_F(PropertySetsTest, ConfigurationTablesNeedTheirExactLength) {
    StartDefault();
    SensorConfiguration& config = Context()->config;
    // Command 144 replaces the configuration table picked by its argument and takes only that
    // table's exact byte count, from 9 for the weight tables up to 630 for Noise.
    const struct {
        ULONG selector;
        const void* table;
        ULONG bytes;
    } cases[] = {
        {1, config.Noise, 630},       {2, config.ColorCorrection, 10},
        {3, config.KVNTTemp[0], 56},  {6, config.KVNTTemp[3], 56},
        {7, config.GS0, 26},          {8, config.GS1, 22},
        {9, config.GS2, 22},          {10, config.MinG0, 104},
        {11, config.MaxG0, 104},      {12, config.MinG1, 88},
        {13, config.MaxG1, 88},       {14, config.MinG2, 88},
        {15, config.MaxG2, 88},       {17, config.GAMMA, 272},
        {18, config.NormalWeight, 9}, {19, config.BackLightWeight, 9},
    };
    std::vector<UCHAR> buffer(700);
    for (const auto& c : cases) {
        SCOPED_TRACE("sub-selector " + std::to_string(c.selector));
        for (ULONG i = 0; i < buffer.size(); ++i) {
            // The fill differs for each sub-selector, so data left over from an earlier case would
            // not match.
            buffer[i] = static_cast<UCHAR>(c.selector * 7 + i);
        }
        // The table is copied first so refusals can be shown to leave it unchanged.
        const std::vector<UCHAR> before(static_cast<const UCHAR*>(c.table),
                                        static_cast<const UCHAR*>(c.table) + c.bytes);
        EXPECT_EQ(Tune(144, c.selector, buffer.data(), c.bytes - 1), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Tune(144, c.selector, buffer.data(), c.bytes + 1), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(std::memcmp(c.table, before.data(), c.bytes), 0) << "changed by a refusal";
        ASSERT_EQ(Tune(144, c.selector, buffer.data(), c.bytes), STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(c.table, buffer.data(), c.bytes), 0);
    }
    // One byte short of table 7's 26 is refused; a null buffer fails as too small before the
    // length is checked; sub-selectors 0 and 20 are not supported.
    EXPECT_EQ(Tune(144, 7, buffer.data(), 25), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Tune(144, 2, nullptr, 10), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Tune(144, 0, buffer.data(), 10), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Tune(144, 20, buffer.data(), 9), STATUS_NOT_SUPPORTED);

    // The top exposure index of three modes and of the running loop.
    const UCHAR top = 17;
    const UCHAR lowLightTop = config.FrameRate[7];
    // Sub-selector 16 takes exactly one byte, writes it to FrameRate entries 1, 3 and 5 and to the
    // running top index, and leaves entry 7 as it was.
    EXPECT_EQ(Tune(144, 16, const_cast<UCHAR*>(&top), 2), STATUS_NOT_SUPPORTED);
    ASSERT_EQ(Tune(144, 16, const_cast<UCHAR*>(&top), 1), STATUS_SUCCESS);
    EXPECT_EQ(config.FrameRate[1], top);
    EXPECT_EQ(config.FrameRate[3], top);
    EXPECT_EQ(config.FrameRate[5], top);
    EXPECT_EQ(config.FrameRate[7], lowLightTop);
    EXPECT_EQ(Context()->topIndex, top);
}

}  // namespace

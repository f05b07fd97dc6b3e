// Without override files every sensor gets exactly its built-in records.
#include <algorithm>

#include "coinstaller_fixture.h"

namespace {

// The configuration values in writing order with their lengths ("Reg" last, its length apart).
std::vector<std::pair<std::string, std::size_t>> ConfigValues() {
    // Each pair is a value name and its exact byte count; this block has 33 fixed entries.
    std::vector<std::pair<std::string, std::size_t>> values = {
        {"MasterMode", 1},
        {"MirrorFlip", 2},
        {"I2c", 3},
        {"ColorCorrection", 10},
        {"RgbGammaN0", 9},
        {"RgbGammaN1", 9},
        {"BulbColorCorrection", 10},
        {"BulbRgbGammaN0", 9},
        {"BulbRgbGammaN1", 9},
        {"FrameRate", 8},
        {"Crt", 5},
        {"Lcd", 5},
        {"HopeAverage", 2},
        {"SHighBound", 1},
        {"nBaseGain", 1},
        {"MinimumGain", 4},
        {"NormalMaximumGain", 12},
        {"LowLightMaximumGain", 4},
        {"ComDct", 9},
        {"BLFlag", 1},
        {"BLValue", 2},
        {"nAWBCalType", 4},
        {"nAWBConvergeRatio", 4},
        {"nAWBStableRadius", 4},
        {"nAWBStableHoleNu", 4},
        {"nAWBSetGainPerNFrames", 4},
        {"nAWBStateNu", 4},
        {"nAWBChangeClip", 4},
        {"KVNTTemp0", 56},
        {"KVNTTemp1", 56},
        {"KVNTTemp2", 56},
        {"KVNTTemp3", 56},
        {"NoiseFlag", 1},
    };
    // Seven tens digits times nine units digits add 63 names, Noise00 through Noise68, with no
    // units digit 9, bringing the list to 96.
    for (int tens = 0; tens <= 6; ++tens) {
        for (int units = 0; units <= 8; ++units) {
            values.emplace_back("Noise" + std::to_string(tens) + std::to_string(units), 10);
        }
    }
    // Adds 16 entries (to 112). The sizes pair up: MinG0 and MaxG0 hold 104 bytes, 26 four-byte
    // entries, matching GS0's 26 bytes, and the 88-byte ones hold 22 entries, matching GS1 and
    // GS2.
    const std::vector<std::pair<std::string, std::size_t>> rest = {
        {"ResFlag", 1},     {"SStepAdd", 5}, {"SGainAdd", 5},   {"SStepReduce", 5},
        {"SGainReduce", 5}, {"GS0", 26},     {"GS1", 22},       {"GS2", 22},
        {"MinG0", 104},     {"MaxG0", 104},  {"MinG1", 88},     {"MaxG1", 88},
        {"MinG2", 88},      {"MaxG2", 88},   {"DataSumPar", 4}, {"ODAEGFlag", 2}};
    values.insert(values.end(), rest.begin(), rest.end());
    // Sixteen 17-byte curves, GAMMA0 to GAMMA15, bring the list to 128. The tail below adds 12
    // more for 140, and "Reg" makes 141.
    for (int curve = 0; curve < 16; ++curve) {
        values.emplace_back("GAMMA" + std::to_string(curve), 17);
    }
    const std::vector<std::pair<std::string, std::size_t>> tail = {
        {"VGATOCIFQCIFFlag", 1}, {"BackLightWeight", 9},  {"NormalWeight", 9},
        {"AWBGetSetSet", 3},     {"AWBStop", 2},          {"GainTest", 3},
        {"nCPUMHz", 30},         {"AWBBiasR", 1},         {"AWBBiasB", 1},
        {"nJpegFlag", 4},        {"SN4417GainOption", 1}, {"RegCnt", 1}};
    values.insert(values.end(), tail.begin(), tail.end());
    return values;
}

// The 19 DWORD settings, written before the configuration values. Their order is the index into
// `common` in the settings test: 6 is Gamma, 7 Saturation and 13 Flicker.
const std::vector<std::string> kSettingNames = {
    "Mirror",     "Flip",      "Backlight",    "Monitor", "Brightness", "Contrast", "Gamma",
    "Saturation", "Sharpness", "WhiteBalance", "Rgain",   "Ggain",      "Bgain",    "Flicker",
    "OpMode",     "Effect",    "Led",          "Bulb",    "Default"};

// The values that differ per sensor. Gains are kept as numbers and compared through Le32; regCnt
// is one byte and fixes Reg's length at two bytes per count.
struct Row {
    const char* name;
    Bytes masterMode, mirrorFlip, i2c, hopeAverage;
    std::uint32_t minimumGain, normalMaximumGain, lowLightMaximumGain;
    std::uint8_t regCnt;
};
// Rows are looked up by name when values are read, so their order does not have to follow
// kSensors.
const Row kRows[] = {
    {"MICRON", {1}, {0x01, 0x02}, {0xBA, 0x0E, 0x0C}, {0x90, 0x80}, 170, 511, 511, 39},
    {"R74", {1}, {0x03, 0x47}, {0xBA, 0x0A, 0x0C}, {0x70, 0x60}, 170, 511, 511, 24},
    {"P41J", {1}, {0x00, 0x00}, {0xC2, 0x0D, 0x08}, {0x70, 0x60}, 170, 511, 255, 35},
    {"P41K", {1}, {0x01, 0x00}, {0xC2, 0x0D, 0x08}, {0x70, 0x60}, 204, 360, 360, 35},
    {"P62J", {0}, {0x00, 0x00}, {0xC2, 0x68, 0x00}, {0x70, 0x60}, 170, 360, 255, 35},
    {"P62K", {0}, {0x00, 0x00}, {0xC2, 0x68, 0x00}, {0x70, 0x50}, 170, 360, 255, 35},
    {"W62J", {0}, {0x00, 0x00}, {0xC2, 0x88, 0x00}, {0x70, 0x60}, 170, 360, 255, 35},
    {"W62K", {0}, {0x00, 0x00}, {0xC2, 0x88, 0x00}, {0x70, 0x60}, 170, 360, 255, 31},
    {"R31", {1}, {0x01, 0x02}, {0xB8, 0x0A, 0x0C}, {0x90, 0x80}, 170, 511, 511, 23},
    {"H7131R", {1}, {0x01, 0x00}, {0x22, 0x02, 0x04}, {0x70, 0x60}, 170, 511, 255, 37},
    {"SN4417", {1}, {0x01, 0x00}, {0x22, 0x02, 0x04}, {0x70, 0x60}, 16, 176, 176, 37},
    {"R57B", {1}, {0x01, 0x00}, {0x5A, 0x01, 0x04}, {0x70, 0x60}, 0, 112, 112, 37},
    {"OV7670", {1}, {0x01, 0x00}, {0x42, 0x0A, 0x04}, {0x70, 0x60}, 11, 60, 108, 24},
    {"GC0305", {1}, {0xDC, 0x00}, {0x30, 0x0A, 0x04}, {0x60, 0x50}, 0, 112, 112, 37},
};

TEST_F(CoInstallerTest, FreshInstallWritesFourteenSensorsWithEveryValueInOrder) {
    const pnp::InstallResult result = Install();
    ASSERT_EQ(result.error, ERROR_SUCCESS) << result.detail;
    std::vector<std::string> subkeys = SubkeyNames(
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000"
        "\\DefaultConfig");
    std::vector<std::string> expected(std::begin(kSensors), std::end(kSensors));
    // Only the set of sensor subkeys is compared; value names, by contrast, are checked in exact
    // order below.
    std::sort(subkeys.begin(), subkeys.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(subkeys, expected);

    std::vector<std::string> order = kSettingNames;
    for (const auto& [name, length] : ConfigValues()) {
        order.push_back(name);
    }
    // Reg comes last and is kept out of ConfigValues because its length varies by sensor.
    order.push_back("Reg");
    // 19 settings plus 141 configuration values.
    ASSERT_EQ(order.size(), 19u + 141u);
    for (const char* sensor : kSensors) {
        EXPECT_EQ(ValueNames(SensorKey(sensor)), order) << sensor;
        for (const auto& [name, length] : ConfigValues()) {
            DWORD type = 0;
            EXPECT_EQ(Value(sensor, name, &type).size(), length) << sensor << " " << name;
            // Configuration values are binary, unlike the settings, which Dword checks as
            // REG_DWORD.
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << sensor << " " << name;
        }
    }
}

TEST_F(CoInstallerTest, EachSensorHasItsBuiltInRow) {
    ASSERT_EQ(Install().error, ERROR_SUCCESS);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Value(row.name, "MasterMode"), row.masterMode);
        EXPECT_EQ(Value(row.name, "MirrorFlip"), row.mirrorFlip);
        EXPECT_EQ(Value(row.name, "I2c"), row.i2c);
        EXPECT_EQ(Value(row.name, "HopeAverage"), row.hopeAverage);
        EXPECT_EQ(Value(row.name, "MinimumGain"), Le32({row.minimumGain}));
        EXPECT_EQ(Value(row.name, "NormalMaximumGain"),
                  Le32({row.normalMaximumGain, row.normalMaximumGain, row.normalMaximumGain}));
        EXPECT_EQ(Value(row.name, "LowLightMaximumGain"), Le32({row.lowLightMaximumGain}));
        EXPECT_EQ(Value(row.name, "RegCnt"), Bytes{row.regCnt});
        // For example, OV7670's count of 24 gives 48 bytes, the length the LoadDefaultConfig test
        // also expects.
        EXPECT_EQ(Value(row.name, "Reg").size(), 2u * row.regCnt);

        // The gain bounds stay inside the sensor's range, lower never above upper.
        const std::uint32_t top = std::max(row.normalMaximumGain, row.lowLightMaximumGain);
        for (const char* mode : {"0", "1", "2"}) {
            const Bytes low = Value(row.name, std::string("MinG") + mode);
            const Bytes high = Value(row.name, std::string("MaxG") + mode);
            // Entries are four bytes and only the low three are combined. The i + 3 bound keeps to
            // whole entries: 104 bytes give i = 0, 4, …, 100, which is 26 entries.
            for (std::size_t i = 0; i + 3 < low.size(); i += 4) {
                // A byte shifted by 16 after promotion to int is at most 0xFF0000, so this never
                // overflows.
                const std::uint32_t lower = low[i] | low[i + 1] << 8 | low[i + 2] << 16;
                const std::uint32_t upper = high[i] | high[i + 1] << 8 | high[i + 2] << 16;
                EXPECT_GE(lower, row.minimumGain) << mode << " " << i / 4;
                EXPECT_LE(lower, upper) << mode << " " << i / 4;
                EXPECT_LE(upper, top) << mode << " " << i / 4;
            }
        }
    }
}

TEST_F(CoInstallerTest, SettingsAreTheDefaultsWithTheirExceptions) {
    ASSERT_EQ(Install().error, ERROR_SUCCESS);
    // Indexed like kSettingNames. For example, entry 6 (Gamma) is 8, and entries 10 to 12 (Rgain,
    // Ggain, Bgain) are 32.
    const std::vector<DWORD> common = {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1};
    for (const char* sensor : kSensors) {
        std::vector<DWORD> expected = common;
        const std::string name = sensor;
        // The exceptions: Gamma is 9 for MICRON, W62K and R31, Saturation is 5 for W62K, and
        // Flicker is 2 for R31.
        if (name == "MICRON" || name == "W62K" || name == "R31") {
            expected[6] = 9;
        }
        if (name == "W62K") {
            expected[7] = 5;
        }
        if (name == "R31") {
            expected[13] = 2;
        }
        std::vector<DWORD> actual;
        for (const std::string& setting : kSettingNames) {
            // Each read also fails the test if the value is not REG_DWORD or not four bytes long.
            actual.push_back(Dword(sensor, setting));
        }
        EXPECT_EQ(actual, expected) << sensor;
    }
}

TEST_F(CoInstallerTest, Ov7670HasItsListedTuning) {
    ASSERT_EQ(Install().error, ERROR_SUCCESS);
    const std::vector<std::pair<const char*, Bytes>> expected = {
        {"ColorCorrection", {0x8B, 0x34, 0x18, 0x25, 0x70, 0x35, 0x05, 0x45, 0xC0, 0xA4}},
        {"RgbGammaN0", {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0}},
        {"RgbGammaN1", {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0}},
        {"BulbColorCorrection", {0xDB, 0x81, 0x27, 0x20, 0x9A, 0x0D, 0x0D, 0x5B, 0xE8, 0xA4}},
        {"BulbRgbGammaN0", {0x40, 0x80, 0xC0, 0x4D, 0x9E, 0xE9, 0x44, 0x91, 0xDB}},
        {"BulbRgbGammaN1", {0x40, 0x80, 0xC0, 0x5F, 0xA5, 0xE9, 0x72, 0xB6, 0xF8}},
        {"FrameRate", {0x03, 0x12, 0x03, 0x12, 0x03, 0x12, 0x03, 0x15}},
        {"Crt", {0x07, 0x07, 0x09, 0x04, 0x04}},
        {"Lcd", {0x07, 0x07, 0x08, 0x04, 0x04}},
        {"ComDct", Bytes(9, 0x40)},
        {"SGainAdd", {0x03, 0x03, 0x02, 0x02, 0x02}},
        {"SGainReduce", {0x03, 0x03, 0x02, 0x02, 0x02}},
        {"Reg", {0x09, 0x01, 0x12, 0x04, 0x66, 0x00, 0x80, 0x7C, 0x81, 0x22, 0x83, 0x00,
                 0x8C, 0x88, 0x8D, 0xA0, 0x8F, 0x24, 0xA1, 0xB1, 0xA6, 0x4A, 0xB1, 0x00,
                 0xBB, 0x85, 0xBE, 0x26, 0xC1, 0x05, 0xC2, 0x80, 0xC5, 0xC0, 0xDA, 0x8E,
                 0xDB, 0xCA, 0xDC, 0xA8, 0xDD, 0x8C, 0xDE, 0x44, 0xDF, 0x0C, 0xE9, 0xA6}},
    };
    for (const auto& [name, bytes] : expected) {
        // Compared byte for byte, so any change to OV7670's built-in record shows up here.
        EXPECT_EQ(Value("OV7670", name), bytes) << name;
    }
}

TEST_F(CoInstallerTest, SharedValuesAndCurvesAreTheSameInEverySensor) {
    ASSERT_EQ(Install().error, ERROR_SUCCESS);
    // Checked identically in every sensor. Only samples of the families appear: KVNTTemp0 and 3,
    // GS0 and GS2, and GAMMA0, 7 and 15; the others are covered only by the length test.
    const std::vector<std::pair<const char*, Bytes>> shared = {
        {"SHighBound", {0x00}},
        {"nBaseGain", {0x20}},
        {"BLFlag", {0x01}},
        {"BLValue", {0x18, 0x04}},
        {"nAWBCalType", Le32({2})},
        {"nAWBConvergeRatio", Le32({4})},
        {"nAWBStableRadius", Le32({5})},
        {"nAWBStableHoleNu", Le32({8})},
        {"nAWBSetGainPerNFrames", Le32({8})},
        {"nAWBStateNu", Le32({4})},
        {"nAWBChangeClip", Le32({32})},
        {"KVNTTemp0", Bytes(56, 0)},
        {"KVNTTemp3", Bytes(56, 0)},
        {"NoiseFlag", {0x01}},
        {"ResFlag", {0x00}},
        {"SStepAdd", {0x04, 0x03, 0x02, 0x01, 0x00}},
        {"SStepReduce", {0x04, 0x03, 0x02, 0x01, 0x00}},
        {"GS0", Bytes(26, 0x02)},
        {"GS2", Bytes(22, 0x02)},
        {"DataSumPar", {0x01, 0x01, 0x07, 0x08}},
        {"ODAEGFlag", {0x01, 0x10}},
        {"VGATOCIFQCIFFlag", {0x01}},
        {"BackLightWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01}},
        {"NormalWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01}},
        {"AWBGetSetSet", {0x02, 0x02, 0x03}},
        {"AWBStop", {0x96, 0x00}},
        {"GainTest", {0x00, 0x00, 0xB0}},
        {"nCPUMHz", Bytes(30, 0)},
        {"AWBBiasR", {0x64}},
        {"AWBBiasB", {0x64}},
        {"nJpegFlag", {0x00, 0x00, 0x00, 0x00}},
        {"SN4417GainOption", {0x00}},
        {"GAMMA0",
         {0x01, 0x00, 0x01, 0x04, 0x08, 0x0E, 0x16, 0x21, 0x2E, 0x3D, 0x50, 0x65, 0x7D, 0x99, 0xB8,
          0xDB, 0xFF}},
        {"GAMMA7",
         {0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0,
          0xF0, 0xFF}},
        {"GAMMA15",
         {0x01, 0x93, 0xA8, 0xB7, 0xC1, 0xCA, 0xD2, 0xD8, 0xDE, 0xE3, 0xE8, 0xED, 0xF1, 0xF5, 0xF8,
          0xFC, 0xFF}},
    };
    for (const char* sensor : kSensors) {
        for (const auto& [name, bytes] : shared) {
            EXPECT_EQ(Value(sensor, name), bytes) << sensor << " " << name;
        }
    }
}

TEST_F(CoInstallerTest, InstallingWithoutTheCoInstallerLeavesNoDefaults) {
    ASSERT_EQ(Install(false).error, ERROR_SUCCESS);
    // The driver key is still created without the co-installer; only DefaultConfig is absent.
    EXPECT_FALSE(node_.driverKeyName.empty());
    HKEY key = nullptr;
    const std::string defaults = SensorKey("");
    // Dropping the trailing backslash from SensorKey("") names DefaultConfig itself.
    // ERROR_FILE_NOT_FOUND is required exactly, so any other failure to open also fails the test.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, defaults.substr(0, defaults.size() - 1).c_str(), &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace

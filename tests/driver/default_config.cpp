#include "tests/driver/default_config.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "platform/registry/win32_key.h"
#include "platform/registry/winreg.h"

namespace driver_testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kSettingNames[19] = {
    "Mirror",     "Flip",      "Backlight",    "Monitor", "Brightness", "Contrast", "Gamma",
    "Saturation", "Sharpness", "WhiteBalance", "Rgain",   "Ggain",      "Bgain",    "Flicker",
    "OpMode",     "Effect",    "Led",          "Bulb",    "Default"};

Bytes Le32(std::initializer_list<ULONG> numbers) {
    Bytes bytes;
    for (ULONG number : numbers) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(number >> shift));
        }
    }
    return bytes;
}

Bytes Repeat32(ULONG number, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const Bytes one = Le32({number});
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

const Bytes kGamma[16] = {
    {0x01, 0x00, 0x01, 0x04, 0x08, 0x0E, 0x16, 0x21, 0x2E, 0x3D, 0x50, 0x65, 0x7D, 0x99, 0xB8, 0xDB,
     0xFF},
    {0x01, 0x01, 0x03, 0x08, 0x0E, 0x16, 0x21, 0x2D, 0x3C, 0x4D, 0x60, 0x75, 0x8D, 0xA6, 0xC2, 0xE1,
     0xFF},
    {0x01, 0x01, 0x05, 0x0B, 0x12, 0x1C, 0x28, 0x35, 0x45, 0x56, 0x69, 0x7E, 0x95, 0xAD, 0xC7, 0xE3,
     0xFF},
    {0x01, 0x02, 0x07, 0x0F, 0x18, 0x24, 0x30, 0x3F, 0x4F, 0x61, 0x73, 0x88, 0x9D, 0xB4, 0xCD, 0xE6,
     0xFF},
    {0x01, 0x04, 0x0B, 0x15, 0x20, 0x2D, 0x3B, 0x4A, 0x5B, 0x6C, 0x7F, 0x92, 0xA7, 0xBC, 0xD2, 0xE9,
     0xFF},
    {0x01, 0x07, 0x11, 0x15, 0x20, 0x2D, 0x48, 0x58, 0x68, 0x79, 0x8B, 0x9D, 0xB0, 0xC4, 0xD7, 0xEC,
     0xFF},
    {0x01, 0x0C, 0x1A, 0x29, 0x38, 0x47, 0x57, 0x67, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
     0xFF},
    {0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0,
     0xFF},
    {0x01, 0x15, 0x27, 0x38, 0x49, 0x59, 0x69, 0x79, 0x88, 0x97, 0xA7, 0xB6, 0xC4, 0xD3, 0xE2, 0xF0,
     0xFF},
    {0x01, 0x1C, 0x30, 0x43, 0x54, 0x65, 0x75, 0x84, 0x93, 0xA1, 0xB0, 0xBD, 0xCA, 0xD8, 0xE5, 0xF2,
     0xFF},
    {0x01, 0x24, 0x3B, 0x4F, 0x60, 0x70, 0x80, 0x8E, 0x9C, 0xAA, 0xB7, 0xC4, 0xD0, 0xDC, 0xE8, 0xF3,
     0xFF},
    {0x01, 0x2A, 0x3C, 0x5D, 0x6E, 0x7E, 0x8D, 0x9B, 0xA8, 0xB4, 0xC0, 0xCB, 0xD6, 0xE1, 0xEB, 0xF5,
     0xFF},
    {0x01, 0x3F, 0x5A, 0x6E, 0x7F, 0x8E, 0x9C, 0xA8, 0xB4, 0xBF, 0xC9, 0xD3, 0xDC, 0xE5, 0xEE, 0xF6,
     0xFF},
    {0x01, 0x54, 0x6F, 0x83, 0x93, 0xA0, 0xAD, 0xB7, 0xC2, 0xCB, 0xD4, 0xDC, 0xE4, 0xEB, 0xF2, 0xF9,
     0xFF},
    {0x01, 0x6E, 0x88, 0x9A, 0xA8, 0xB3, 0xBD, 0xC6, 0xCF, 0xD6, 0xDD, 0xE3, 0xE9, 0xEF, 0xF4, 0xFA,
     0xFF},
    {0x01, 0x93, 0xA8, 0xB7, 0xC1, 0xCA, 0xD2, 0xD8, 0xDE, 0xE3, 0xE8, 0xED, 0xF1, 0xF5, 0xF8, 0xFC,
     0xFF},
};

// The rows that differ per sensor.
struct SensorRow {
    std::uint8_t masterMode;
    Bytes mirrorFlip;
    Bytes i2c;
    Bytes hopeAverage;
    ULONG minimumGain;
    ULONG normalMaximumGain;
    ULONG lowLightMaximumGain;
    int regCount;
};

const std::map<std::string, SensorRow>& Rows() {
    static const std::map<std::string, SensorRow> rows = {
        {"MICRON", {1, {0x01, 0x02}, {0xBA, 0x0E, 0x0C}, {0x90, 0x80}, 170, 511, 511, 39}},
        {"R74", {1, {0x03, 0x47}, {0xBA, 0x0A, 0x0C}, {0x70, 0x60}, 170, 511, 511, 24}},
        {"P41J", {1, {0x00, 0x00}, {0xC2, 0x0D, 0x08}, {0x70, 0x60}, 170, 511, 255, 35}},
        {"P41K", {1, {0x01, 0x00}, {0xC2, 0x0D, 0x08}, {0x70, 0x60}, 204, 360, 360, 35}},
        {"P62J", {0, {0x00, 0x00}, {0xC2, 0x68, 0x00}, {0x70, 0x60}, 170, 360, 255, 35}},
        {"P62K", {0, {0x00, 0x00}, {0xC2, 0x68, 0x00}, {0x70, 0x50}, 170, 360, 255, 35}},
        {"W62J", {0, {0x00, 0x00}, {0xC2, 0x88, 0x00}, {0x70, 0x60}, 170, 360, 255, 35}},
        {"W62K", {0, {0x00, 0x00}, {0xC2, 0x88, 0x00}, {0x70, 0x60}, 170, 360, 255, 31}},
        {"R31", {1, {0x01, 0x02}, {0xB8, 0x0A, 0x0C}, {0x90, 0x80}, 170, 511, 511, 23}},
        {"H7131R", {1, {0x01, 0x00}, {0x22, 0x02, 0x04}, {0x70, 0x60}, 170, 511, 255, 37}},
        {"SN4417", {1, {0x01, 0x00}, {0x22, 0x02, 0x04}, {0x70, 0x60}, 16, 176, 176, 37}},
        {"R57B", {1, {0x01, 0x00}, {0x5A, 0x01, 0x04}, {0x70, 0x60}, 0, 112, 112, 37}},
        {"OV7670", {1, {0x01, 0x00}, {0x42, 0x0A, 0x04}, {0x70, 0x60}, 11, 60, 108, 24}},
        {"GC0305", {1, {0xDC, 0x00}, {0x30, 0x0A, 0x04}, {0x60, 0x50}, 0, 112, 112, 37}},
    };
    return rows;
}

const Bytes kOV7670Registers = {
    0x09, 0x01, 0x12, 0x04, 0x66, 0x00, 0x80, 0x7C, 0x81, 0x22, 0x83, 0x00, 0x8C, 0x88, 0x8D, 0xA0,
    0x8F, 0x24, 0xA1, 0xB1, 0xA6, 0x4A, 0xB1, 0x00, 0xBB, 0x85, 0xBE, 0x26, 0xC1, 0x05, 0xC2, 0x80,
    0xC5, 0xC0, 0xDA, 0x8E, 0xDB, 0xCA, 0xDC, 0xA8, 0xDD, 0x8C, 0xDE, 0x44, 0xDF, 0x0C, 0xE9, 0xA6};

// Registers the other sets' lists cycle through: harmless bridge tuning registers.
Bytes RegisterList(int count) {
    Bytes list;
    for (int i = 0; i < count; ++i) {
        list.push_back(static_cast<std::uint8_t>(0xD0 + (i % 0x20)));
        list.push_back(static_cast<std::uint8_t>(0x10 + i));
    }
    return list;
}

}  // namespace

std::vector<std::uint8_t>& DefaultConfig::Value(const std::string& valueName) {
    for (auto& [entryName, bytes] : values) {
        if (entryName == valueName) {
            return bytes;
        }
    }
    throw std::out_of_range("no configuration value " + valueName);
}

DefaultConfig BuiltInDefaults(const std::string& name) {
    const auto row = Rows().find(name);
    if (row == Rows().end()) {
        throw std::out_of_range("no built-in set for " + name);
    }
    const SensorRow& r = row->second;
    DefaultConfig config;
    config.name = name;
    config.settings = {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1};
    if (name == "MICRON" || name == "W62K" || name == "R31") {
        config.settings[6] = 9;
    }
    if (name == "W62K") {
        config.settings[7] = 5;
    }
    if (name == "R31") {
        config.settings[13] = 2;
    }
    auto add = [&](const std::string& valueName, Bytes bytes) {
        config.values.emplace_back(valueName, std::move(bytes));
    };
    add("MasterMode", {r.masterMode});
    add("MirrorFlip", r.mirrorFlip);
    add("I2c", r.i2c);
    add("ColorCorrection", {0x8B, 0x34, 0x18, 0x25, 0x70, 0x35, 0x05, 0x45, 0xC0, 0xA4});
    add("RgbGammaN0", {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0});
    add("RgbGammaN1", {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0});
    add("BulbColorCorrection", {0xDB, 0x81, 0x27, 0x20, 0x9A, 0x0D, 0x0D, 0x5B, 0xE8, 0xA4});
    add("BulbRgbGammaN0", {0x40, 0x80, 0xC0, 0x4D, 0x9E, 0xE9, 0x44, 0x91, 0xDB});
    add("BulbRgbGammaN1", {0x40, 0x80, 0xC0, 0x5F, 0xA5, 0xE9, 0x72, 0xB6, 0xF8});
    add("FrameRate", {0x03, 0x12, 0x03, 0x12, 0x03, 0x12, 0x03, 0x15});
    add("Crt", {0x07, 0x07, 0x09, 0x04, 0x04});
    add("Lcd", {0x07, 0x07, 0x08, 0x04, 0x04});
    add("HopeAverage", r.hopeAverage);
    add("SHighBound", {0x00});
    add("nBaseGain", {0x20});
    add("MinimumGain", Le32({r.minimumGain}));
    add("NormalMaximumGain", Repeat32(r.normalMaximumGain, 3));
    add("LowLightMaximumGain", Le32({r.lowLightMaximumGain}));
    add("ComDct", Bytes(9, 0x40));
    add("BLFlag", {0x01});
    add("BLValue", {0x18, 0x04});
    add("nAWBCalType", Le32({2}));
    add("nAWBConvergeRatio", Le32({4}));
    add("nAWBStableRadius", Le32({5}));
    add("nAWBStableHoleNu", Le32({8}));
    add("nAWBSetGainPerNFrames", Le32({8}));
    add("nAWBStateNu", Le32({4}));
    add("nAWBChangeClip", Le32({32}));
    for (int i = 0; i < 4; ++i) {
        add("KVNTTemp" + std::to_string(i), Bytes(56, 0));
    }
    add("NoiseFlag", {0x01});
    for (int tens = 0; tens < 7; ++tens) {
        for (int units = 0; units < 9; ++units) {
            Bytes noise(10);
            for (int k = 0; k < 10; ++k) {
                noise[k] = static_cast<std::uint8_t>(tens * 16 + units + k);
            }
            add("Noise" + std::to_string(tens) + std::to_string(units), noise);
        }
    }
    add("ResFlag", {0x00});
    add("SStepAdd", {0x04, 0x03, 0x02, 0x01, 0x00});
    add("SGainAdd", {0x03, 0x03, 0x02, 0x02, 0x02});
    add("SStepReduce", {0x04, 0x03, 0x02, 0x01, 0x00});
    add("SGainReduce", {0x03, 0x03, 0x02, 0x02, 0x02});
    add("GS0", Bytes(26, 0x02));
    add("GS1", Bytes(22, 0x02));
    add("GS2", Bytes(22, 0x02));
    add("MinG0", Repeat32(r.minimumGain, 26));
    add("MaxG0", Repeat32(r.normalMaximumGain, 26));
    add("MinG1", Repeat32(r.minimumGain, 22));
    add("MaxG1", Repeat32(r.normalMaximumGain, 22));
    add("MinG2", Repeat32(r.minimumGain, 22));
    add("MaxG2", Repeat32(r.normalMaximumGain, 22));
    add("DataSumPar", {0x01, 0x01, 0x07, 0x08});
    add("ODAEGFlag", {0x01, 0x10});
    for (int i = 0; i < 16; ++i) {
        add("GAMMA" + std::to_string(i), kGamma[i]);
    }
    add("VGATOCIFQCIFFlag", {0x01});
    add("BackLightWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01});
    add("NormalWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01});
    add("AWBGetSetSet", {0x02, 0x02, 0x03});
    add("AWBStop", {0x96, 0x00});
    add("GainTest", {0x00, 0x00, 0xB0});
    add("nCPUMHz", Bytes(30, 0));
    add("AWBBiasR", {0x64});
    add("AWBBiasB", {0x64});
    add("nJpegFlag", {0x00, 0x00, 0x00, 0x00});
    add("SN4417GainOption", {0x00});
    add("RegCnt", {static_cast<std::uint8_t>(r.regCount)});
    add("Reg", name == "OV7670" ? kOV7670Registers : RegisterList(r.regCount));
    return config;
}

namespace {

std::string DriverKeyPath(DEVICE_OBJECT* pdo) {
    return "SYSTEM\\CurrentControlSet\\Control\\Class\\" + pdo->DeviceNode->driverKeyName;
}

HKEY CreateBelowDriverKey(DEVICE_OBJECT* pdo, const std::string& subkey) {
    HKEY key = nullptr;
    const std::string path =
        subkey.empty() ? DriverKeyPath(pdo) : DriverKeyPath(pdo) + "\\" + subkey;
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS) << path;
    return key;
}

}  // namespace

void WriteDefaultConfig(DEVICE_OBJECT* pdo, const DefaultConfig& config, bool withSettings,
                        bool withBlock) {
    HKEY key = CreateBelowDriverKey(pdo, "DefaultConfig\\" + config.name);
    if (key == nullptr) {
        return;
    }
    if (withSettings) {
        for (int i = 0; i < 19; ++i) {
            const DWORD value = config.settings[i];
            EXPECT_EQ(RegSetValueEx(key, kSettingNames[i], 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), sizeof(value)),
                      ERROR_SUCCESS);
        }
    }
    if (withBlock) {
        for (const auto& [name, bytes] : config.values) {
            EXPECT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_BINARY, bytes.data(),
                                    static_cast<DWORD>(bytes.size())),
                      ERROR_SUCCESS);
        }
    }
    RegCloseKey(key);
}

void WriteSetting(DEVICE_OBJECT* pdo, const std::string& subkey, const std::string& valueName,
                  ULONG value) {
    HKEY key = CreateBelowDriverKey(pdo, subkey);
    const DWORD data = value;
    EXPECT_EQ(RegSetValueEx(key, valueName.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&data), sizeof(data)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

bool ReadSetting(DEVICE_OBJECT* pdo, const std::string& subkey, const std::string& valueName,
                 ULONG* value) {
    HKEY key = nullptr;
    const std::string path = DriverKeyPath(pdo) + "\\" + subkey;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LONG result = RegQueryValueEx(key, valueName.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    *value = data;
    return result == ERROR_SUCCESS && type == REG_DWORD;
}

void DeleteDriverSubkey(DEVICE_OBJECT* pdo, const std::string& subkey) {
    HKEY key = nullptr;
    const std::string path = DriverKeyPath(pdo) + "\\" + subkey;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
        return;
    }
    const std::vector<std::string> children = registry::SubkeyNames(key);
    RegCloseKey(key);
    for (const std::string& child : children) {
        DeleteDriverSubkey(pdo, subkey + "\\" + child);
    }
    HKEY driverKey = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, DriverKeyPath(pdo).c_str(), &driverKey),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(driverKey, subkey.c_str()), ERROR_SUCCESS);
    RegCloseKey(driverKey);
}

}  // namespace driver_testing

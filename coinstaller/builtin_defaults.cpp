// The package's tuning data. Each sensor type's configuration is assembled from the tables below:
// the per-sensor row, the colour set it names, the values every set shares, the gamma curves, the
// noise tables and the gain-bound shape. Nothing here is computed beyond placing these numbers.
#include "coinstaller/builtin_defaults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace coinstaller {
namespace {

// Colour correction, RGB gamma and frame-rate tuning of the bridge for one kind of sensor.
struct ColourSet {
    std::uint8_t colorCorrection[10];
    std::uint8_t rgbGammaN0[9];
    std::uint8_t rgbGammaN1[9];
    std::uint8_t bulbColorCorrection[10];
    std::uint8_t bulbRgbGammaN0[9];
    std::uint8_t bulbRgbGammaN1[9];
    std::uint8_t frameRate[8];
    std::uint8_t comDct[9];
    std::uint8_t sGainAdd[5];
    std::uint8_t sGainReduce[5];
};

// The tuning made for the OV7670. The other sensors behind this bridge share it: the bridge, not
// the sensor, does the colour work, and no other set was measured.
constexpr ColourSet kBridgeColours = {
    {0x8B, 0x34, 0x18, 0x25, 0x70, 0x35, 0x05, 0x45, 0xC0, 0xA4},
    {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0},
    {0x60, 0x90, 0xD0, 0x60, 0xB0, 0x00, 0x60, 0x90, 0xC0},
    {0xDB, 0x81, 0x27, 0x20, 0x9A, 0x0D, 0x0D, 0x5B, 0xE8, 0xA4},
    {0x40, 0x80, 0xC0, 0x4D, 0x9E, 0xE9, 0x44, 0x91, 0xDB},
    {0x40, 0x80, 0xC0, 0x5F, 0xA5, 0xE9, 0x72, 0xB6, 0xF8},
    {0x03, 0x12, 0x03, 0x12, 0x03, 0x12, 0x03, 0x15},
    {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40},
    {0x03, 0x03, 0x02, 0x02, 0x02},
    {0x03, 0x03, 0x02, 0x02, 0x02},
};

using RegisterPair = std::uint8_t[2];

// The OV7670's start-up registers.
constexpr RegisterPair kOv7670Registers[] = {
    {0x09, 0x01}, {0x12, 0x04}, {0x66, 0x00}, {0x80, 0x7C}, {0x81, 0x22}, {0x83, 0x00},
    {0x8C, 0x88}, {0x8D, 0xA0}, {0x8F, 0x24}, {0xA1, 0xB1}, {0xA6, 0x4A}, {0xB1, 0x00},
    {0xBB, 0x85}, {0xBE, 0x26}, {0xC1, 0x05}, {0xC2, 0x80}, {0xC5, 0xC0}, {0xDA, 0x8E},
    {0xDB, 0xCA}, {0xDC, 0xA8}, {0xDD, 0x8C}, {0xDE, 0x44}, {0xDF, 0x0C}, {0xE9, 0xA6},
};

// The bridge's start-up registers for the other sensors: the OV7670 list, then the edge and
// noise-filter registers at their reset values. A sensor takes as many pairs as its RegCnt.
constexpr RegisterPair kBridgeRegisters[] = {
    {0x09, 0x01}, {0x12, 0x04}, {0x66, 0x00}, {0x80, 0x7C}, {0x81, 0x22}, {0x83, 0x00},
    {0x8C, 0x88}, {0x8D, 0xA0}, {0x8F, 0x24}, {0xA1, 0xB1}, {0xA6, 0x4A}, {0xB1, 0x00},
    {0xBB, 0x85}, {0xBE, 0x26}, {0xC1, 0x05}, {0xC2, 0x80}, {0xC5, 0xC0}, {0xDA, 0x8E},
    {0xDB, 0xCA}, {0xDC, 0xA8}, {0xDD, 0x8C}, {0xDE, 0x44}, {0xDF, 0x0C}, {0xE9, 0xA6},
    {0x8B, 0x00}, {0xB2, 0x10}, {0xB3, 0x10}, {0xB4, 0x20}, {0xB5, 0x20}, {0xB6, 0x04},
    {0xB7, 0x04}, {0xBD, 0x00}, {0xC0, 0x00}, {0xC4, 0x00}, {0xEA, 0x00}, {0xEB, 0x00},
    {0xEC, 0x00}, {0xED, 0x00}, {0xEE, 0x00},
};
static_assert(std::size(kBridgeRegisters) == 39);

struct SensorRow {
    std::uint8_t masterMode;
    std::uint8_t mirrorFlip[2];
    std::uint8_t i2c[3];
    std::uint8_t hopeAverage[2];
    std::int32_t minimumGain;
    std::int32_t normalMaximumGain;  // each of the three flicker modes
    std::int32_t lowLightMaximumGain;
    std::uint8_t regCnt;
    // Brightness, Contrast, Gamma, Saturation, Sharpness for a CRT and for an LCD: the LCD preset
    // is the sensor's default settings, the CRT one a step more gamma.
    std::uint8_t crt[5];
    std::uint8_t lcd[5];
    const RegisterPair* registers;
};

// In the order of kSensorNames.
constexpr SensorRow kSensors[kSensorCount] = {
    {1,
     {0x01, 0x02},
     {0xBA, 0x0E, 0x0C},
     {0x90, 0x80},
     170,
     511,
     511,
     39,
     {7, 7, 10, 4, 4},
     {7, 7, 9, 4, 4},
     kBridgeRegisters},
    {1,
     {0x03, 0x47},
     {0xBA, 0x0A, 0x0C},
     {0x70, 0x60},
     170,
     511,
     511,
     24,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {1,
     {0x00, 0x00},
     {0xC2, 0x0D, 0x08},
     {0x70, 0x60},
     170,
     511,
     255,
     35,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x00},
     {0xC2, 0x0D, 0x08},
     {0x70, 0x60},
     204,
     360,
     360,
     35,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {0,
     {0x00, 0x00},
     {0xC2, 0x68, 0x00},
     {0x70, 0x60},
     170,
     360,
     255,
     35,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {0,
     {0x00, 0x00},
     {0xC2, 0x68, 0x00},
     {0x70, 0x50},
     170,
     360,
     255,
     35,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {0,
     {0x00, 0x00},
     {0xC2, 0x88, 0x00},
     {0x70, 0x60},
     170,
     360,
     255,
     35,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {0,
     {0x00, 0x00},
     {0xC2, 0x88, 0x00},
     {0x70, 0x60},
     170,
     360,
     255,
     31,
     {7, 7, 10, 5, 4},
     {7, 7, 9, 5, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x02},
     {0xB8, 0x0A, 0x0C},
     {0x90, 0x80},
     170,
     511,
     511,
     23,
     {7, 7, 10, 4, 4},
     {7, 7, 9, 4, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x00},
     {0x22, 0x02, 0x04},
     {0x70, 0x60},
     170,
     511,
     255,
     37,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x00},
     {0x22, 0x02, 0x04},
     {0x70, 0x60},
     16,
     176,
     176,
     37,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x00},
     {0x5A, 0x01, 0x04},
     {0x70, 0x60},
     0,
     112,
     112,
     37,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
    {1,
     {0x01, 0x00},
     {0x42, 0x0A, 0x04},
     {0x70, 0x60},
     11,
     60,
     108,
     24,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kOv7670Registers},
    {1,
     {0xDC, 0x00},
     {0x30, 0x0A, 0x04},
     {0x60, 0x50},
     0,
     112,
     112,
     37,
     {7, 7, 9, 4, 4},
     {7, 7, 8, 4, 4},
     kBridgeRegisters},
};

// Mirror, Flip, Backlight, Monitor, Brightness, Contrast, Gamma, Saturation, Sharpness,
// WhiteBalance, Rgain, Ggain, Bgain, Flicker, OpMode, Effect, Led, Bulb, Default.
constexpr std::int32_t kSettings[kSensorCount][kSettingCount] = {
    {0, 0, 0, 1, 7, 7, 9, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // MICRON
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // R74
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // P41J
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // P41K
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // P62J
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // P62K
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // W62J
    {0, 0, 0, 1, 7, 7, 9, 5, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // W62K
    {0, 0, 0, 1, 7, 7, 9, 4, 4, 1, 32, 32, 32, 2, 0, 0, 0, 0, 1},  // R31
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // H7131R
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // SN4417
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // R57B
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // OV7670
    {0, 0, 0, 1, 7, 7, 8, 4, 4, 1, 32, 32, 32, 1, 0, 0, 0, 0, 1},  // GC0305
};

// The same in every set.
struct SharedValue {
    const char* name;
    std::initializer_list<std::uint8_t> bytes;
};
const SharedValue kShared[] = {
    {"SHighBound", {0x00}},
    {"nBaseGain", {0x20}},
    {"BLFlag", {0x01}},
    {"BLValue", {0x18, 0x04}},
    {"nAWBCalType", {2, 0, 0, 0}},
    {"nAWBConvergeRatio", {4, 0, 0, 0}},
    {"nAWBStableRadius", {5, 0, 0, 0}},
    {"nAWBStableHoleNu", {8, 0, 0, 0}},
    {"nAWBSetGainPerNFrames", {8, 0, 0, 0}},
    {"nAWBStateNu", {4, 0, 0, 0}},
    {"nAWBChangeClip", {32, 0, 0, 0}},
    {"NoiseFlag", {0x01}},
    {"ResFlag", {0x00}},
    {"SStepAdd", {0x04, 0x03, 0x02, 0x01, 0x00}},
    {"SStepReduce", {0x04, 0x03, 0x02, 0x01, 0x00}},
    {"DataSumPar", {0x01, 0x01, 0x07, 0x08}},
    {"ODAEGFlag", {0x01, 0x10}},
    {"VGATOCIFQCIFFlag", {0x01}},
    {"BackLightWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01}},
    {"NormalWeight", {0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x02, 0x01, 0x01}},
    {"AWBGetSetSet", {0x02, 0x02, 0x03}},
    {"AWBStop", {0x96, 0x00}},
    {"GainTest", {0x00, 0x00, 0xB0}},
    {"AWBBiasR", {0x64}},
    {"AWBBiasB", {0x64}},
    {"nJpegFlag", {0x00, 0x00, 0x00, 0x00}},
    {"SN4417GainOption", {0x00}},
};

constexpr std::uint8_t kGamma[16][17] = {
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

// Noise settings for bridge registers 0xA6, 0xEA, 0xBE, 0xB1, 0xA1, 0xDA, 0xDB, 0xDF, 0xC2,
// 0xC3, one row per exposure situation: the start-up values of the register list, with the edge
// threshold (0xBE) and the noise filter (0xDF) raised the nearer the exposure is to its longest
// entry and the higher the gain there (3 and 8: away from the top; 0 and 4: one below it; 2 and 5,
// then 1 and 7: at the top with more gain; 6: at the top with full gain). 0xA6 keeps every
// sharpness bit and 0xC3 adds nothing to the brightness offset. Every picture format uses the
// same rows.
constexpr std::uint8_t kNoise[9][10] = {
    {0xFF, 0x00, 0x28, 0x00, 0xB1, 0x8E, 0xCA, 0x0E, 0x80, 0x00},
    {0xFF, 0x00, 0x2C, 0x00, 0xB1, 0x8E, 0xCA, 0x12, 0x80, 0x00},
    {0xFF, 0x00, 0x2A, 0x00, 0xB1, 0x8E, 0xCA, 0x10, 0x80, 0x00},
    {0xFF, 0x00, 0x26, 0x00, 0xB1, 0x8E, 0xCA, 0x0C, 0x80, 0x00},
    {0xFF, 0x00, 0x28, 0x00, 0xB1, 0x8E, 0xCA, 0x0E, 0x80, 0x00},
    {0xFF, 0x00, 0x2A, 0x00, 0xB1, 0x8E, 0xCA, 0x10, 0x80, 0x00},
    {0xFF, 0x00, 0x30, 0x00, 0xB1, 0x8E, 0xCA, 0x16, 0x80, 0x00},
    {0xFF, 0x00, 0x2C, 0x00, 0xB1, 0x8E, 0xCA, 0x12, 0x80, 0x00},
    {0xFF, 0x00, 0x26, 0x00, 0xB1, 0x8E, 0xCA, 0x0C, 0x80, 0x00},
};

// Upper gain bound per exposure index, in 256ths of the way from MinimumGain to
// NormalMaximumGain: a narrow band while the exposure can still grow, widening over the last
// (longest) entries. The lower bound is MinimumGain at every index.
constexpr std::uint16_t kMaxGainShape26[26] = {64, 64, 64, 64,  64,  64,  64,  64, 64,
                                               64, 64, 64, 64,  64,  64,  64,  64, 64,
                                               64, 80, 96, 128, 160, 192, 224, 256};
constexpr std::uint16_t kMaxGainShape22[22] = {64, 64, 64, 64, 64, 64, 64,  64,  64,  64,  64,
                                               64, 64, 64, 64, 80, 96, 128, 160, 192, 224, 256};

class Builder {
  public:
    explicit Builder(SensorConfig* config) : config_(config) {}

    void Put(const char* name, const std::uint8_t* bytes, std::size_t count) {
        const ValueLayout* value = FindValue(name);
        std::memcpy(config_->At(*value), bytes, std::min(count, value->length));
    }
    void Put(const char* name, std::initializer_list<std::uint8_t> bytes) {
        Put(name, bytes.begin(), bytes.size());
    }
    void PutIntegers(const char* name, std::initializer_list<std::int32_t> numbers) {
        std::uint8_t* out = config_->At(*FindValue(name));
        for (std::int32_t number : numbers) {
            const auto value = static_cast<std::uint32_t>(number);
            for (int shift = 0; shift < 32; shift += 8) {
                *out++ = static_cast<std::uint8_t>(value >> shift);
            }
        }
    }
    void PutGainBounds(const char* minName, const char* maxName, const std::uint16_t* shape,
                       std::size_t count, const SensorRow& row) {
        std::uint8_t* low = config_->At(*FindValue(minName));
        std::uint8_t* high = config_->At(*FindValue(maxName));
        const std::int32_t range = row.normalMaximumGain - row.minimumGain;
        for (std::size_t i = 0; i < count; ++i) {
            const auto lower = static_cast<std::uint32_t>(row.minimumGain);
            const auto upper =
                static_cast<std::uint32_t>(row.minimumGain + (range * shape[i] + 128) / 256);
            for (int shift = 0; shift < 32; shift += 8) {
                low[i * 4 + shift / 8] = static_cast<std::uint8_t>(lower >> shift);
                high[i * 4 + shift / 8] = static_cast<std::uint8_t>(upper >> shift);
            }
        }
    }

  private:
    SensorConfig* config_;
};

SensorConfig MakeConfig(std::size_t sensor) {
    const SensorRow& row = kSensors[sensor];
    const ColourSet& colours = kBridgeColours;
    SensorConfig config;
    Builder build(&config);
    build.Put("MasterMode", {row.masterMode});
    build.Put("MirrorFlip", row.mirrorFlip, 2);
    build.Put("I2c", row.i2c, 3);
    build.Put("ColorCorrection", colours.colorCorrection, 10);
    build.Put("RgbGammaN0", colours.rgbGammaN0, 9);
    build.Put("RgbGammaN1", colours.rgbGammaN1, 9);
    build.Put("BulbColorCorrection", colours.bulbColorCorrection, 10);
    build.Put("BulbRgbGammaN0", colours.bulbRgbGammaN0, 9);
    build.Put("BulbRgbGammaN1", colours.bulbRgbGammaN1, 9);
    build.Put("FrameRate", colours.frameRate, 8);
    build.Put("Crt", row.crt, 5);
    build.Put("Lcd", row.lcd, 5);
    build.Put("HopeAverage", row.hopeAverage, 2);
    build.PutIntegers("MinimumGain", {row.minimumGain});
    build.PutIntegers("NormalMaximumGain",
                      {row.normalMaximumGain, row.normalMaximumGain, row.normalMaximumGain});
    build.PutIntegers("LowLightMaximumGain", {row.lowLightMaximumGain});
    build.Put("ComDct", colours.comDct, 9);
    build.Put("SGainAdd", colours.sGainAdd, 5);
    build.Put("SGainReduce", colours.sGainReduce, 5);
    for (const SharedValue& shared : kShared) {
        build.Put(shared.name, shared.bytes);
    }
    for (unsigned table = 0; table < 63; ++table) {
        char name[8];
        std::snprintf(name, sizeof(name), "Noise%u%u", table / 9, table % 9);
        build.Put(name, kNoise[table % 9], 10);
    }
    const std::uint8_t twos[26] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    build.Put("GS0", twos, 26);
    build.Put("GS1", twos, 22);
    build.Put("GS2", twos, 22);
    build.PutGainBounds("MinG0", "MaxG0", kMaxGainShape26, 26, row);
    build.PutGainBounds("MinG1", "MaxG1", kMaxGainShape22, 22, row);
    build.PutGainBounds("MinG2", "MaxG2", kMaxGainShape22, 22, row);
    for (unsigned curve = 0; curve < 16; ++curve) {
        char name[8];
        std::snprintf(name, sizeof(name), "GAMMA%u", curve);
        build.Put(name, kGamma[curve], 17);
    }
    build.Put("RegCnt", {row.regCnt});
    build.Put("Reg", &row.registers[0][0], 2u * row.regCnt);
    return config;
}

struct Defaults {
    SensorSettings settings[kSensorCount];
    SensorConfig configs[kSensorCount];
};

const Defaults& TheDefaults() {
    static const Defaults defaults = [] {
        Defaults made;
        for (std::size_t sensor = 0; sensor < kSensorCount; ++sensor) {
            std::copy(std::begin(kSettings[sensor]), std::end(kSettings[sensor]),
                      made.settings[sensor].values.begin());
            made.configs[sensor] = MakeConfig(sensor);
        }
        return made;
    }();
    return defaults;
}

}  // namespace

const SensorSettings& BuiltinSettings(std::size_t sensor) {
    return TheDefaults().settings[sensor];
}

const SensorConfig& BuiltinConfig(std::size_t sensor) {
    return TheDefaults().configs[sensor];
}

}  // namespace coinstaller

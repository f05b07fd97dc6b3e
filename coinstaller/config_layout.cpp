/*
 * Builds, once, the table of the 141 configuration values from a short list of runs. Each run
 * gives a name, a byte length and a repeat count, and repeated runs expand into numbered names.
 * Offsets follow on from one value to the next with no gaps. Callers walk the resulting table in
 * order to parse or write a SensorConfig, and FindValue searches it by exact name.
 */
#include "coinstaller/config_layout.h"

#include <algorithm>
#include <cstdio>

namespace coinstaller {

// Indexed by sensor number; each entry is used as a subkey name under DefaultConfig.
const char* const kSensorNames[kSensorCount] = {"MICRON", "R74",  "P41J",   "P41K",  "P62J",
                                                "P62K",   "W62J", "W62K",   "R31",   "H7131R",
                                                "SN4417", "R57B", "OV7670", "GC0305"};

// Index i here is the index into SensorSettings::values and the position in the writing order.
const char* const kSettingNames[kSettingCount] = {
    "Mirror",     "Flip",      "Backlight",    "Monitor", "Brightness", "Contrast", "Gamma",
    "Saturation", "Sharpness", "WhiteBalance", "Rgain",   "Ggain",      "Bgain",    "Flicker",
    "OpMode",     "Effect",    "Led",          "Bulb",    "Default"};

namespace {

struct Run {
    const char* name;  // for numbered names (count > 1), the part before the number
    std::size_t length;
    // The number of values the run expands to; 1 keeps the name unnumbered.
    std::size_t count;
};

// Names and lengths of the configuration values, in order. Numbered runs are expanded below.
constexpr Run kRuns[] = {
    {"MasterMode", 1, 1},
    {"MirrorFlip", 2, 1},
    {"I2c", 3, 1},
    {"ColorCorrection", 10, 1},
    {"RgbGammaN0", 9, 1},
    {"RgbGammaN1", 9, 1},
    {"BulbColorCorrection", 10, 1},
    {"BulbRgbGammaN0", 9, 1},
    {"BulbRgbGammaN1", 9, 1},
    {"FrameRate", 8, 1},
    {"Crt", 5, 1},
    {"Lcd", 5, 1},
    {"HopeAverage", 2, 1},
    {"SHighBound", 1, 1},
    {"nBaseGain", 1, 1},
    {"MinimumGain", 4, 1},
    {"NormalMaximumGain", 12, 1},
    {"LowLightMaximumGain", 4, 1},
    {"ComDct", 9, 1},
    {"BLFlag", 1, 1},
    {"BLValue", 2, 1},
    {"nAWBCalType", 4, 1},
    {"nAWBConvergeRatio", 4, 1},
    {"nAWBStableRadius", 4, 1},
    {"nAWBStableHoleNu", 4, 1},
    {"nAWBSetGainPerNFrames", 4, 1},
    {"nAWBStateNu", 4, 1},
    {"nAWBChangeClip", 4, 1},
    {"KVNTTemp", 56, 4},
    {"NoiseFlag", 1, 1},
    {"Noise", 10, 63},
    {"ResFlag", 1, 1},
    {"SStepAdd", 5, 1},
    {"SGainAdd", 5, 1},
    {"SStepReduce", 5, 1},
    {"SGainReduce", 5, 1},
    {"GS0", 26, 1},
    {"GS1", 22, 1},
    {"GS2", 22, 1},
    {"MinG0", 104, 1},
    {"MaxG0", 104, 1},
    {"MinG1", 88, 1},
    {"MaxG1", 88, 1},
    {"MinG2", 88, 1},
    {"MaxG2", 88, 1},
    {"DataSumPar", 4, 1},
    {"ODAEGFlag", 2, 1},
    {"GAMMA", 17, 16},
    {"VGATOCIFQCIFFlag", 1, 1},
    {"BackLightWeight", 9, 1},
    {"NormalWeight", 9, 1},
    {"AWBGetSetSet", 3, 1},
    {"AWBStop", 2, 1},
    {"GainTest", 3, 1},
    {"nCPUMHz", 30, 1},
    {"AWBBiasR", 1, 1},
    {"AWBBiasB", 1, 1},
    {"nJpegFlag", 4, 1},
    {"SN4417GainOption", 1, 1},
    {"RegCnt", 1, 1},
    {"Reg", 2 * kMaxRegisterPairs, 1},
};

// The noise tables are numbered by two digits, tens 0 to 6 and units 0 to 8: no name ends in 9.
unsigned NoiseNumber(std::size_t index) {
    // Worked numbers: index 8 gives 8 (Noise08), index 9 gives 10, and index 62 gives 68.
    return static_cast<unsigned>(index / 9 * 10 + index % 9);
}

// Each value starts where the previous one ends. The last two expanded entries are RegCnt and Reg,
// matching kRegCntIndex and kRegIndex.
std::vector<ValueLayout> MakeLayout() {
    std::vector<ValueLayout> layout;
    std::size_t offset = 0;
    for (const Run& run : kRuns) {
        for (std::size_t i = 0; i < run.count; ++i) {
            std::string name = run.name;
            if (run.count > 1) {
                const bool noise = name == "Noise";
                char number[8];
                // Noise numbers are zero-padded to two digits (Noise00, Noise11). Other runs count
                // plainly from 0, as in KVNTTemp0 to KVNTTemp3.
                std::snprintf(number, sizeof(number), noise ? "%02u" : "%u",
                              noise ? NoiseNumber(i) : static_cast<unsigned>(i));
                name += number;
            }
            layout.push_back(ValueLayout{name, run.length, offset});
            offset += run.length;
        }
    }
    return layout;
}

}  // namespace

const std::vector<ValueLayout>& ConfigLayout() {
    // Built on the first call and shared after that; the returned reference stays valid for the
    // life of the program.
    static const std::vector<ValueLayout> layout = MakeLayout();
    return layout;
}

const ValueLayout* FindValue(const std::string& name) {
    const auto& layout = ConfigLayout();
    auto found = std::find_if(layout.begin(), layout.end(),
                              [&](const ValueLayout& value) { return value.name == name; });
    // A linear, case-sensitive search returning the first match; the pointer refers into the
    // static table.
    return found == layout.end() ? nullptr : &*found;
}

std::size_t SensorConfig::RegisterPairs() const {
    // The clamp keeps Reg's written length (twice this) within its 160 bytes: a RegCnt of 200
    // gives 80.
    return std::min<std::size_t>(bytes[ConfigLayout()[kRegCntIndex].offset], kMaxRegisterPairs);
}

}  // namespace coinstaller

#include "coinstaller/working_table.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coinstaller/builtin_defaults.h"
#include "coinstaller/value_text.h"
#include "platform/win32/debug_string.h"
#include "platform/win32/profile.h"
#include "platform/win32/system_info.h"

namespace coinstaller {
namespace {

constexpr DWORD kPathSize = 260;
constexpr DWORD kSectionListSize = 255;
constexpr DWORD kValueTextSize = 1024;
constexpr const char* kOverrideFiles[] = {"\\orca2270a.ini", "\\orca2270b.ini"};

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (std::toupper(static_cast<unsigned char>(*text)) !=
            std::toupper(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

// Whether a section of the list (zero-terminated names, an empty one ending the list) begins
// with the sensor's name.
bool ListNamesSensor(const char* sections, const char* sensor) {
    for (const char* name = sections; *name != '\0'; name += std::strlen(name) + 1) {
        if (StartsWithIgnoringCase(name, sensor)) {
            return true;
        }
    }
    return false;
}

// A value of the file that the installer did not take as written: the user hears of it, since the
// camera then works with other values than the file says.
void Report(const char* file, const char* section, const std::string& key,
            const std::string& problems) {
    if (problems.empty()) {
        return;
    }
    const std::string line =
        win32::HostPath(file) + " [" + section + "] " + key + ": " + problems + "\n";
    OutputDebugString(line.c_str());
}

// What keeps the register list from holding the pairs RegCnt names: the room for 80 pairs, and
// keys the file does not have (a few named, then their number).
std::string RegisterListProblems(unsigned wanted, const std::vector<std::string>& missing) {
    std::string problems;
    if (wanted > kMaxRegisterPairs) {
        problems = std::to_string(wanted) + " pairs named, the list holds " +
                   std::to_string(kMaxRegisterPairs);
    }
    if (!missing.empty()) {
        constexpr std::size_t kNamed = 3;
        std::string keys;
        for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i) {
            keys += (i > 0 ? ", " : "") + missing[i];
        }
        if (missing.size() > kNamed) {
            keys += " and " + std::to_string(missing.size() - kNamed) + " more";
        }
        problems += (problems.empty() ? "" : "; ") + keys + " missing (no pair for them)";
    }
    return problems;
}

void ReadSensorFromFile(std::size_t sensor, const char* file, WorkingTable& table) {
    const char* section = kSensorNames[sensor];
    SensorSettings& settings = table.settings[sensor];
    char text[kValueTextSize];
    std::string problems;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const UINT value = GetPrivateProfileInt(section, kSettingNames[i], -1, file);
        GetPrivateProfileString(section, kSettingNames[i], "", text, sizeof(text), file);
        settings.values[i] = SettingValue(i, text, value, &problems);
        Report(file, section, kSettingNames[i], problems);
    }

    SensorConfig& config = table.configs[sensor];
    const SensorConfig& builtin = BuiltinConfig(sensor);
    config.bytes.fill(0);
    const auto& layout = ConfigLayout();
    for (std::size_t i = 0; i < kRegIndex; ++i) {
        GetPrivateProfileString(section, layout[i].name.c_str(), "", text, sizeof(text), file);
        ParseBytes(text, config.At(layout[i]), layout[i].length, builtin.At(layout[i]), &problems);
        Report(file, section, layout[i].name, problems);
    }

    // The register list: RegCnt names the keys Reg000, Reg001, ...; each key that gives two
    // bytes adds one pair. The list has room for 80 pairs: keys past that are not read.
    std::uint8_t* regCnt = config.At(layout[kRegCntIndex]);
    std::uint8_t* pairs = config.At(layout[kRegIndex]);
    const unsigned wanted = *regCnt;
    // Without a RegCnt of its own the file names no pairs: the built-in count reads no keys.
    const bool countGiven =
        GetPrivateProfileString(section, "RegCnt", "", text, sizeof(text), file) > 0;
    unsigned added = 0;
    std::vector<std::string> missing;
    char key[8];
    for (unsigned k = 0; k < wanted && added < kMaxRegisterPairs; ++k) {
        std::snprintf(key, sizeof(key), "Reg%03u", k);
        GetPrivateProfileString(section, key, "", text, sizeof(text), file);
        std::uint8_t pair[2] = {};
        if (ParseBytes(text, pair, 2, nullptr, &problems)) {
            pairs[2 * added] = pair[0];
            pairs[2 * added + 1] = pair[1];
            ++added;
        } else if (!problems.empty()) {
            problems += " (the pair is left out)";
        } else if (countGiven) {
            missing.push_back(key);
        }
        Report(file, section, key, problems);
    }
    Report(file, section, "RegCnt", RegisterListProblems(wanted, missing));
    *regCnt = static_cast<std::uint8_t>(added);
    table.fromFile[sensor] = true;
}

}  // namespace

WorkingTable& TheWorkingTable() {
    static WorkingTable table;
    return table;
}

void BuildWorkingTable(WorkingTable& table) {
    for (const char* fileName : kOverrideFiles) {
        char windows[kPathSize];
        const UINT length = GetWindowsDirectory(windows, kPathSize);
        if (length == 0 || length >= kPathSize) {
            return;
        }
        char path[kPathSize];
        if (std::snprintf(path, sizeof(path), "%s%s", windows, fileName) >=
            static_cast<int>(sizeof(path))) {
            return;
        }
        char sections[kSectionListSize];
        std::memset(sections, 0, sizeof(sections));
        GetPrivateProfileSectionNames(sections, kSectionListSize, path);
        for (std::size_t sensor = 0; sensor < kSensorCount; ++sensor) {
            if (table.fromFile[sensor]) {
                continue;
            }
            if (ListNamesSensor(sections, kSensorNames[sensor])) {
                ReadSensorFromFile(sensor, path, table);
            } else {
                table.settings[sensor] = BuiltinSettings(sensor);
                table.configs[sensor] = BuiltinConfig(sensor);
            }
        }
    }
}

}  // namespace coinstaller

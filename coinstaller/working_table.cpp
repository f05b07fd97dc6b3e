#include "coinstaller/working_table.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coinstaller/builtin_defaults.h"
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

void ReadSensorFromFile(std::size_t sensor, const char* file, WorkingTable& table) {
    const char* section = kSensorNames[sensor];
    SensorSettings& settings = table.settings[sensor];
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const UINT value = GetPrivateProfileInt(section, kSettingNames[i], -1, file);
        settings.values[i] = value != static_cast<UINT>(-1) ? static_cast<std::int32_t>(value) : 0;
    }

    SensorConfig& config = table.configs[sensor];
    const SensorConfig& builtin = BuiltinConfig(sensor);
    config.bytes.fill(0);
    const auto& layout = ConfigLayout();
    char text[kValueTextSize];
    for (std::size_t i = 0; i < kRegIndex; ++i) {
        GetPrivateProfileString(section, layout[i].name.c_str(), "", text, sizeof(text), file);
        ParseBytes(text, config.At(layout[i]), layout[i].length, builtin.At(layout[i]));
    }

    // The register list: RegCnt names the keys Reg000, Reg001, ...; each key that gives two
    // bytes adds one pair. The list has room for 80 pairs: keys past that are not read.
    std::uint8_t* regCnt = config.At(layout[kRegCntIndex]);
    std::uint8_t* pairs = config.At(layout[kRegIndex]);
    const unsigned wanted = *regCnt;
    unsigned added = 0;
    for (unsigned k = 0; k < wanted && added < kMaxRegisterPairs; ++k) {
        char key[8];
        std::snprintf(key, sizeof(key), "Reg%03u", k);
        GetPrivateProfileString(section, key, "", text, sizeof(text), file);
        std::uint8_t pair[2] = {};
        if (ParseBytes(text, pair, 2, nullptr)) {
            pairs[2 * added] = pair[0];
            pairs[2 * added + 1] = pair[1];
            ++added;
        }
    }
    *regCnt = static_cast<std::uint8_t>(added);
    table.fromFile[sensor] = true;
}

}  // namespace

WorkingTable& TheWorkingTable() {
    static WorkingTable table;
    return table;
}

bool ParseBytes(std::string_view text, std::uint8_t* out, std::size_t count,
                const std::uint8_t* fallback) {
    std::size_t stored = 0;
    std::size_t position = 0;
    while (stored < count && position < text.size()) {
        const std::size_t start = text.find_first_not_of(" ,;\t", position);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(" ,;\t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string token(text.substr(start, end - start));
        out[stored++] = static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 0) & 0xFF);
        position = end;
    }
    if (stored == count) {
        return true;
    }
    if (fallback != nullptr) {
        std::memcpy(out, fallback, count);
    }
    return false;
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

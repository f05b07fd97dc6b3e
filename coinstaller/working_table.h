// The working configuration table: the fourteen sensors' records as they will be written, taken
// from the override files of the Windows directory where these name the sensor and from the
// built-in defaults otherwise. It lives as long as the module is loaded.
#pragma once

#include <optional>
#include <string_view>

#include "coinstaller/config_layout.h"

namespace coinstaller {

struct WorkingTable {
    SensorSettings settings[kSensorCount];
    SensorConfig configs[kSensorCount];
    bool fromFile[kSensorCount] = {};
};

WorkingTable& TheWorkingTable();

// Fills the entries of every sensor that no override file has supplied yet: from
// "orca2270a.ini", else from "orca2270b.ini", else from the built-in defaults.
void BuildWorkingTable(WorkingTable& table);

// Parses `text` into `count` bytes at `out`: tokens separated by " ,;\t", each an unsigned number
// in C notation (0x hexadecimal, leading 0 octal, else decimal) whose low 8 bits are stored.
// Tokens beyond `count` are ignored. With fewer than `count` tokens the parse fails: then
// `fallback` (when given) replaces all `count` bytes, else the bytes parsed so far stay.
bool ParseBytes(std::string_view text, std::uint8_t* out, std::size_t count,
                const std::uint8_t* fallback);

}  // namespace coinstaller

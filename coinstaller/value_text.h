// Reading the text of an override-file value: the numbers the installer writes for it, and what in
// the text it could not take as written, for the installer's debug output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/system_info.h"

namespace coinstaller {

// Parses `text` into `count` bytes at `out`: tokens separated by " ,;\t", each an unsigned number
// in C notation (0x hexadecimal, leading 0 octal, else decimal) whose low 8 bits are stored.
// Tokens beyond `count` are ignored. With fewer than `count` tokens the parse fails: then
// `fallback` (when given) replaces all `count` bytes, else the bytes parsed so far stay.
// `problems` (when given) receives what was not taken as written - a token that is no number or
// does not fit a byte, too few or too many tokens - or stays empty.
bool ParseBytes(std::string_view text, std::uint8_t* out, std::size_t count,
                const std::uint8_t* fallback, std::string* problems = nullptr);

// The value the installer writes for setting `index` (of the nineteen) whose key has `text` and
// which GetPrivateProfileInt read as `read` (-1: missing, which writes 0). A value that does not
// fit 32 bits, or that the driver would refuse to apply (which leaves every user setting
// unloaded), is written as 0, as a missing key is. `problems` receives what was not taken as
// written, or stays empty.
std::int32_t SettingValue(std::size_t index, std::string_view text, UINT read,
                          std::string* problems);

}  // namespace coinstaller

// GUIDs as text: the registry names classes and property sets by the brace form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);

// Characters of the brace form with its terminator.
constexpr int kGuidStringLength = 39;

// Writes the brace form of `guid` with its terminator into `text` (room for `capacity`
// characters) and returns the characters written, terminator included; 0 when it does not fit.
int StringFromGUID2(REFGUID guid, WCHAR* text, int capacity);
// Parses the brace form (either case); CO_E_CLASSSTRING when the text is not one.
HRESULT CLSIDFromString(const WCHAR* text, CLSID* clsid);

namespace com {

// The brace form as a narrow string, as registry key names use it.
std::string GuidString(REFGUID guid);
// Parses the brace form (either case); nothing when the text is not one.
std::optional<GUID> ParseGuid(std::string_view text);

}  // namespace com

// String resources: a module's table holds each string id in the languages it was translated
// to; loading a string takes the user-interface language's text, else the English one.
#pragma once

#include <span>
#include <string>

#include "platform/win32/windef.h"

namespace win32 {

struct StringResource {
    LANGID language;
    UINT id;
    const char* text;  // UTF-8
};

// The text of `id` in `language` (English when that language lacks it); empty when the table
// has no such string at all.
std::u16string LoadStringResource(std::span<const StringResource> table, UINT id,
                                  LANGID language);

}  // namespace win32

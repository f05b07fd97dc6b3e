// The user-interface language: the language id a program's string resources are chosen by, from
// the locale the user set (LC_ALL, LC_MESSAGES, LANG, in that order), among the eleven languages
// the package's resources carry; English (United States) when none matches.
#pragma once

#include <string_view>

#include "platform/win32/windef.h"

constexpr LANGID kLanguageEnglishUs = 0x0409;

LANGID GetUserDefaultUILanguage();

namespace win32 {

// The language id of a locale name such as "de_DE.UTF-8" or "zh_TW"; English when none matches.
LANGID LanguageOfLocale(std::string_view locale);

}  // namespace win32

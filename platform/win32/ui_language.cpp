/*
 * Maps a POSIX locale name to a Windows language id by its language code, with Chinese split by
 * country. GetUserDefaultUILanguage takes the first non-empty of LC_ALL, LC_MESSAGES and LANG.
 * Anything unmatched gives en-US.
 */
#include "platform/win32/ui_language.h"

#include <cstdlib>
#include <string>

namespace win32 {

LANGID LanguageOfLocale(std::string_view locale) {
    // The codeset and modifier are dropped first: "de_DE.UTF-8" becomes "de_DE", with language
    // "de" and country "DE"; "C" gives language "C", no country, and so en-US.
    const std::string name(locale.substr(0, locale.find_first_of(".@")));
    const std::string language = name.substr(0, name.find('_'));
    const std::string country = name.find('_') == std::string::npos
                                    ? std::string()
                                    : name.substr(name.find('_') + 1);
    if (language == "zh") {
        // Traditional characters in Taiwan, Hong Kong and Macau; simplified elsewhere.
        return country == "TW" || country == "HK" || country == "MO" ? 0x0404 : 0x0804;
    }
    struct Entry {
        const char* language;
        LANGID id;
    };
    static constexpr Entry kLanguages[] = {
        {"de", 0x0407}, {"en", 0x0409}, {"fr", 0x040C}, {"it", 0x0410}, {"ja", 0x0411},
        {"ko", 0x0412}, {"nl", 0x0413}, {"pt", 0x0816}, {"es", 0x0C0A},
    };
    // Only the language part is compared, so each country of a listed language gets the one id in
    // the table; pt_BR and pt_PT get the same id.
    for (const Entry& entry : kLanguages) {
        if (language == entry.language) {
            return entry.id;
        }
    }
    return kLanguageEnglishUs;
}

}  // namespace win32

LANGID GetUserDefaultUILanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable is skipped like an unset one, so an empty LANG does not hide the
        // fallback.
        if (value != nullptr && *value != '\0') {
            return win32::LanguageOfLocale(value);
        }
    }
    return kLanguageEnglishUs;
}

// The user-interface language, string resources chosen by it, and message boxes as a program
// without a display shows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/message_box.h"
#include "platform/win32/string_table.h"
#include "platform/win32/ui_language.h"
#include "tests/support/temp_root.h"

namespace {

// Each locale is checked against its own expected identifier. The list covers codeset and modifier
// suffixes such as ".UTF-8", ".eucJP" and "@euro", and regions that share one language. For zh the
// region decides: TW and HK give 0x0404, while CN and a bare "zh" give 0x0804. Names with no match
// ("C", "POSIX", "sv_SE" and the empty string) all give the 0x0409 fallback.
TEST(UiLanguageTest, LocalesMapToTheElevenLanguagesAndEnglishOtherwise) {
    struct Case {
        const char* locale;
        LANGID expected;
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0404},     {"zh_CN.UTF-8", 0x0804},
        {"zh", 0x0804},          {"de_DE.UTF-8", 0x0407}, {"de_AT@euro", 0x0407},
        {"en_GB", 0x0409},       {"fr_CA", 0x040C},     {"it_IT", 0x0410},
        {"ja_JP.eucJP", 0x0411}, {"ko_KR", 0x0412},     {"nl_BE", 0x0413},
        {"pt_PT", 0x0816},       {"es_MX", 0x0C0A},     {"C", 0x0409},
        {"POSIX", 0x0409},       {"sv_SE", 0x0409},     {"", 0x0409},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::LanguageOfLocale(c.locale), c.expected) << c.locale;
    }
}

TEST(UiLanguageTest, LcAllWinsOverLangAndAnEmptyOneIsSkipped) {
    // Each variable's text is copied into a std::string before any setenv runs, because setenv may
    // replace the storage that getenv returned. `saved` is used afterwards only to record whether
    // the variable was set.
    const char* saved[3];
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string copies[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = std::getenv(names[i]);
        copies[i] = saved[i] != nullptr ? saved[i] : "";
    }
    // An empty LC_ALL must count as unset, so LC_MESSAGES (ja_JP, 0x0411) is chosen over LANG
    // (de_DE). Once LC_ALL holds fr_FR, it outranks both.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "ja_JP", 1);
    setenv("LANG", "de_DE", 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
    setenv("LC_ALL", "fr_FR", 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x040C);
    // Puts each variable back to its saved text, or removes it if it was unset, so later tests see
    // the environment they started with.
    for (int i = 0; i < 3; ++i) {
        if (saved[i] != nullptr) {
            setenv(names[i], copies[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

// Lookup is by id and language. The 0x0407 row answers for German. A language with no row (0x0411)
// falls back to the 0x0409 row. Id 121 exists only in English, so German gets that text too. An id
// in no row gives an empty string.
TEST(StringTableTest, TheLanguagesTextElseTheEnglishOne) {
    const win32::StringResource table[] = {
        {0x0409, 120, "Pixgrab Message"},
        {0x0407, 120, "Pixgrab Nachricht"},
        {0x0409, 121, "only English"},
    };
    EXPECT_EQ(win32::LoadStringResource(table, 120, 0x0407), u"Pixgrab Nachricht");
    EXPECT_EQ(win32::LoadStringResource(table, 120, 0x0411), u"Pixgrab Message");
    EXPECT_EQ(win32::LoadStringResource(table, 121, 0x0407), u"only English");
    EXPECT_EQ(win32::LoadStringResource(table, 122, 0x0409), u"");
}

TEST(MessageBoxTest, IsRecordedAndLoggedWithItsIcon) {
    testing_support::TempRoot root;
    const std::string log = (root.Path() / "ui.log").string();
    // The log path is taken from ORCA_UI_LOG only while the call runs. The record of shown
    // messages is cleared before and after, so it holds this single box.
    setenv("ORCA_UI_LOG", log.c_str(), 1);
    win32::ClearShownMessages();
    EXPECT_EQ(MessageBox(nullptr, u"Error : Cannot find device!", u"Pixgrab Message",
                         MB_OK | MB_ICONERROR),
              IDOK);
    unsetenv("ORCA_UI_LOG");
    const std::vector<win32::ShownMessage> shown = win32::ShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Error : Cannot find device!");
    EXPECT_EQ(shown[0].caption, "Pixgrab Message");
    EXPECT_EQ(shown[0].type, MB_OK | MB_ICONERROR);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One tab-separated line per box: the kind, the icon's name, the caption, then the text.
    EXPECT_EQ(text, "messagebox\terror\tPixgrab Message\tError : Cannot find device!\n");
    win32::ClearShownMessages();
}

}  // namespace

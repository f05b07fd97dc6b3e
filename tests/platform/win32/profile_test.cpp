// The profile functions read ini files by the platform's rules: names without regard to case, the
// first of a name counts, blanks trimmed, quotes stripped, ';' comments, and the documented sizes
// and answers when a buffer is too small.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/profile.h"
#include "tests/support/temp_root.h"

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    // Binary mode keeps the "\r\n" in kSample as written; the file goes under the temporary root.
    std::string Write(const std::string& text, const std::string& name = "test.ini") {
        const std::string path = (root_.Path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Get(const char* section, const char* key, const std::string& file,
                           const char* fallback = "<none>", DWORD size = 256,
                           DWORD* answer = nullptr) {
        // The buffer is prefilled with 'X', so bytes the function did not write never read as
        // zero; c_str then cuts the result at the first NUL it wrote.
        std::string buffer(size, 'X');
        const DWORD length =
            GetPrivateProfileString(section, key, fallback, buffer.data(), size, file.c_str());
        if (answer != nullptr) {
            *answer = length;
        }
        // `answer` gets the count the function returned, kept apart from the text so both can be
        // checked.
        return std::string(buffer.c_str());
    }

    testing_support::TempRoot root_;
};

// The sample holds a duplicate key differing only in case, a CRLF line, a padded section name "
// second ", and a later [FIRST] section, a second section of the same name.
constexpr const char* kSample =
    "; a comment line\n"
    "[First]\n"
    "  Key = value with  inner  blanks  \r\n"
    "key=second of the same name\n"
    "Quoted=\"  kept blanks  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Comment=a ; not a comment\n"
    ";Hidden=1\n"
    "no equals sign here\n"
    "Empty=\n"
    "Number= -42 \n"
    "Hex=0x10\n"
    "Digits=12abc\n"
    "[ second ]\n"
    "A=1\n"
    "[FIRST]\n"
    "Key=from the second section of that name\n"
    "Extra=only here\n";

TEST_F(ProfileTest, StringsFollowTheIniRules) {
    const std::string file = Write(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"First", "Key", "value with  inner  blanks"},
        {"first", "KEY", "value with  inner  blanks"},
        {"First", "Quoted", "  kept blanks  "},
        {"First", "Single", "x"},
        {"First", "Half", "\"open"},
        {"First", "Comment", "a ; not a comment"},
        {"First", "Hidden", "<none>"},
        {"First", "no equals sign here", "<none>"},
        {"First", "Empty", ""},
        {"Second", "A", "1"},
        {"First", "Extra", "<none>"},
        {"Missing", "Key", "<none>"},
    };
    // The first Key's value wins over the lowercase duplicate, and nothing from the later [FIRST]
    // section, neither its Key nor Extra, is seen.
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.section, c.key, file), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, DefaultsLoseTheirTrailingBlanksAndNullMeansEmpty) {
    const std::string file = Write(kSample);
    DWORD answer = 0;
    // Only the trailing blanks go: "  fallback" is 2 + 8 = 10 characters, the count returned.
    EXPECT_EQ(Get("First", "Missing", file, "  fallback   ", 256, &answer), "  fallback");
    EXPECT_EQ(answer, 10u);
    EXPECT_EQ(Get("First", "Missing", file, nullptr, 256, &answer), "");
    EXPECT_EQ(answer, 0u);
    // A file that does not exist gives the default.
    EXPECT_EQ(Get("First", "Key", (root_.Path() / "missing.ini").string(), "d"), "d");
}

TEST_F(ProfileTest, LongValuesAreCutToTheBuffer) {
    const std::string file = Write("[S]\nK=abcdefghij\n");
    DWORD answer = 0;
    // A 5-byte buffer holds 4 characters plus the NUL, and the count returned is size - 1 when the
    // value is cut.
    EXPECT_EQ(Get("S", "K", file, "", 5, &answer), "abcd");
    EXPECT_EQ(answer, 4u);
    EXPECT_EQ(Get("S", "K", file, "", 11, &answer), "abcdefghij");
    EXPECT_EQ(answer, 10u);
    char none[1] = {'X'};
    // A zero-size buffer returns 0 and is left untouched.
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", none, 0, file.c_str()), 0u);
    EXPECT_EQ(none[0], 'X');
}

TEST_F(ProfileTest, IntegersAreDecimalWithASign) {
    const std::string file = Write(kSample);
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileInt("First", "Number", 7, file.c_str())), -42);
    // "0x10" stops at the x and gives 0, "12abc" gives 12, and an empty value gives the default 7,
    // although the string call returned "" for it.
    EXPECT_EQ(GetPrivateProfileInt("First", "Hex", 7, file.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileInt("First", "Digits", 7, file.c_str()), 12u);
    EXPECT_EQ(GetPrivateProfileInt("First", "Empty", 7, file.c_str()), 7u);
    // A default of -1 comes back as the UINT with all bits set.
    EXPECT_EQ(GetPrivateProfileInt("First", "Missing", -1, file.c_str()), static_cast<UINT>(-1));
    EXPECT_EQ(GetPrivateProfileInt("First", "Key", 7, file.c_str()), 0u);
}

// Shows exactly `size` bytes with each NUL as '|', so the terminators of a list can be counted.
std::string List(const char* buffer, DWORD size) {
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += buffer[i] == '\0' ? '|' : buffer[i];
    }
    return text;
}

TEST_F(ProfileTest, SectionNamesComeAsAZeroSeparatedList) {
    const std::string file = Write(kSample);
    char buffer[64];
    std::memset(buffer, 'X', sizeof(buffer));
    DWORD answer = GetPrivateProfileSectionNames(buffer, sizeof(buffer), file.c_str());
    // 19 counts "First", "second" and "FIRST" each with its NUL (6 + 7 + 6); the final NUL is not
    // counted. Both sections of the same name are listed, and the padding of " second " is
    // trimmed.
    EXPECT_EQ(answer, 19u);
    EXPECT_EQ(List(buffer, 20), "First|second|FIRST||");

    // Cut: the answer is size - 2 and the list still ends in two zeros.
    std::memset(buffer, 'X', sizeof(buffer));
    answer = GetPrivateProfileSectionNames(buffer, 10, file.c_str());
    // A 10-byte buffer holds "First\0se\0\0"; the count is 8 and byte 10 stays 'X'.
    EXPECT_EQ(answer, 8u);
    EXPECT_EQ(List(buffer, 11), "First|se||X");

    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(GetPrivateProfileSectionNames(buffer, sizeof(buffer),
                                            (root_.Path() / "missing.ini").c_str()),
              0u);
    // A missing file still leaves an empty list of two NULs.
    EXPECT_EQ(List(buffer, 2), "||");

    // The same list through GetPrivateProfileString without a section, and a section's keys
    // without a key.
    EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof(buffer), file.c_str()),
              19u);
    EXPECT_EQ(List(buffer, 20), "First|second|FIRST||");
    EXPECT_EQ(GetPrivateProfileString("SECOND", nullptr, "", buffer, sizeof(buffer), file.c_str()),
              2u);
    // The keys of a section come back as "A\0\0", with a count of 2.
    EXPECT_EQ(List(buffer, 3), "A||");
}

TEST_F(ProfileTest, NamesWithoutAFolderAreInTheWindowsDirectoryAndBackslashesSeparate) {
    std::filesystem::create_directories(root_.Path() / "windows");
    Write("[W]\nK=windows\n", "windows/plain.ini");
    // A bare file name is looked up under root_/windows.
    EXPECT_EQ(Get("W", "K", "plain.ini"), "windows");
    // Backslashes in a path act as folder separators.
    const std::string backslashed = root_.Path().string() + "\\windows\\plain.ini";
    EXPECT_EQ(Get("W", "K", backslashed), "windows");
}

// The co-installer asks for hundreds of values of one file: the file is kept between calls, and
// every change of it is seen. The file's times are set well into the past, so that only what tells
// one state of the file from another can show the change.
TEST_F(ProfileTest, AChangedFileIsReadAgain) {
    using std::chrono::hours;
    // All file times sit a day in the past, far from the moment of each read.
    const auto old = std::filesystem::file_time_type::clock::now() - hours(24);
    struct Case {
        const char* what;
        void (*change)(const std::string& path, std::filesystem::file_time_type old);
        const char* expected;
    };
    const Case cases[] = {
        {"rewritten with the same size and another old time",
         [](const std::string& path, std::filesystem::file_time_type time) {
             // "second" has the same length as "first_", so only the file's time tells the two
             // contents apart.
             std::ofstream(path, std::ios::binary | std::ios::trunc) << "[S]\nK=second\n";
             std::filesystem::last_write_time(path, time + hours(1));
         },
         "second"},
        {"replaced by another file of the same size and time",
         [](const std::string& path, std::filesystem::file_time_type time) {
             const std::string other = path + ".new";
             // The file is replaced by renaming another one of the same size over it.
             std::ofstream(other, std::ios::binary) << "[S]\nK=third_\n";
             std::filesystem::last_write_time(other, time + hours(1));
             std::filesystem::rename(other, path);
         },
         "third_"},
        {"grown",
         [](const std::string& path, std::filesystem::file_time_type time) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << "[S]\nK=a longer value\n";
             std::filesystem::last_write_time(path, time + hours(1));
         },
         "a longer value"},
        {"removed",
         [](const std::string& path, std::filesystem::file_time_type) {
             std::filesystem::remove(path);
         },
         "<none>"},
    };
    for (const Case& c : cases) {
        // Each case writes the same file name again, so it also checks that the previous case's
        // changed copy is not served.
        const std::string file = Write("[S]\nK=first_\n");
        std::filesystem::last_write_time(file, old);
        ASSERT_EQ(Get("S", "K", file), "first_") << c.what;
        // The second read follows the first, so the change made next must be noticed against the
        // copy already read.
        ASSERT_EQ(Get("S", "K", file), "first_") << c.what;
        c.change(file, old);
        EXPECT_EQ(Get("S", "K", file), c.expected) << c.what;
        // Text values read as integers give 0; only the removed file falls back to the default 7.
        EXPECT_EQ(GetPrivateProfileInt("S", "K", 7, file.c_str()),
                  std::string(c.expected) == "<none>" ? 7u : 0u)
            << c.what;
    }
}

}  // namespace

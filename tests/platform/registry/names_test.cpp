// Names ignore case and keep the case they were made with; text crosses between the kernel view
// (UTF-16) and the Win32 view (UTF-8) unchanged.
#include "platform/registry/dump.h"
#include "registry_fixture.h"

#include <sstream>

namespace {

class NamesTest : public RegistryTest {};

// A name as first created, paired with the same name in other case. Several pairs hold non-ASCII
// letters, so case folding is checked beyond ASCII.
struct CaseCase {
    const char* made;
    const char* opened;
};

TEST_F(NamesTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    const CaseCase cases[] = {
        {"MixedCase", "mIXEDcASE"}, {"Ärger", "äRGER"}, {"Привет", "пРИВЕТ"},
        {"Ωmega", "ωMEGA"},         {"Łódź", "łÓDŹ"},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.made);
        // The path prefix also differs in case between the two spellings (SOFTWARE against
        // software), so every component of the path is matched without regard to case, not only
        // the last.
        const std::string made = std::string("SOFTWARE\\") + c.made;
        const std::string opened = std::string("software\\") + c.opened;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, made.c_str(), &key), ERROR_SUCCESS);
        DWORD value = 5;
        ASSERT_EQ(RegSetValueEx(key, c.made, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);

        HKEY again = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, opened.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &again, &disposition),
                  ERROR_SUCCESS);
        // REG_OPENED_EXISTING_KEY shows the second spelling found the first key. Getting
        // REG_CREATED_NEW_KEY would mean the two spellings made two sibling keys.
        EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
        DWORD back = 0;
        DWORD size = 4;
        // The value is read back under the other spelling of its name.
        EXPECT_EQ(RegQueryValueEx(again, c.opened, nullptr, nullptr, reinterpret_cast<BYTE*>(&back),
                                  &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(back, 5u);
        // Writing under the other spelling changes the same value and keeps its name.
        value = 6;
        ASSERT_EQ(RegSetValueEx(again, c.opened, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        // Only one value may exist, at index 0, and it must still carry the first spelling after
        // the write under the second. ERROR_NO_MORE_ITEMS at index 1 shows that write added no
        // second value.
        char name[64];
        DWORD length = sizeof(name);
        ASSERT_EQ(RegEnumValue(again, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, c.made);
        EXPECT_EQ(RegEnumValue(again, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_NO_MORE_ITEMS);
        RegCloseKey(again);

        std::ostringstream dump;
        // Dump is given the path in the second spelling. It must still print the key and value
        // names as first made, with 6 from the later write.
        ASSERT_EQ(registry::Dump(dump, "HKLM\\" + opened), ERROR_SUCCESS);
        EXPECT_EQ(dump.str(),
                  "[HKLM\\SOFTWARE\\" + std::string(c.made) + "]\n" + c.made + " REG_DWORD 6\n");
    }
}

TEST_F(NamesTest, KernelViewMatchesNamesWithoutRegardToCase) {
    HANDLE key = nullptr;
    // The path is written partly in lower case, so the SOFTWARE key already present is reused
    // rather than a sibling being made.
    ASSERT_EQ(CreateKernelKey(u"\\REGISTRY\\MACHINE\\software\\Lensworks", &key), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(key, u"Orca2270", REG_DWORD, DwordBytes(1)), STATUS_SUCCESS);
    ZwClose(key);
    // Every component of the path and the value name are given in a case that differs from how
    // they were made.
    ASSERT_EQ(OpenKernelKey(u"\\registry\\machine\\SOFTWARE\\LENSWORKS", &key), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(QueryKernelValue(key, u"ORCA2270", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, DwordBytes(1));
    ZwClose(key);
    // The skeleton key keeps its own spelling.
    std::ostringstream dump;
    ASSERT_EQ(registry::Dump(dump, "HKLM\\SOFTWARE\\Lensworks"), ERROR_SUCCESS);
    EXPECT_EQ(dump.str(), "[HKLM\\SOFTWARE\\Lensworks]\nOrca2270 REG_DWORD 1\n");
}

TEST_F(NamesTest, KernelStringsReadBackAsUtf8) {
    // The last character lies outside the BMP, so it is stored as a surrogate pair. The null is
    // appended by hand because SetKernelValue stores the bytes exactly as given.
    const std::u16string text = u"Grüße 日本 \U0001F600";
    std::u16string stored = text;
    stored.push_back(u'\0');
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Текст", &key), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(key, u"Wert \u00E9", REG_SZ, Utf16Bytes(stored)), STATUS_SUCCESS);
    ZwClose(key);

    // The same text in UTF-8, where the surrogate pair becomes one four-byte sequence.
    const std::string expected = "Grüße 日本 \xF0\x9F\x98\x80";
    HKEY win32 = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\текст", 0, KEY_READ, &win32),
              ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    // A null buffer asks only for the size. That size must be the UTF-8 length plus one for the
    // null, not the UTF-16 byte count. The value name is given in upper case with an accented
    // capital, so folding also works on value names across views.
    ASSERT_EQ(RegQueryValueEx(win32, "WERT \xC3\x89", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, expected.size() + 1);
    std::vector<char> buffer(size);
    // The second query uses the name as stored and a buffer of exactly the reported size.
    ASSERT_EQ(RegQueryValueEx(win32, "Wert é", nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size),
              ERROR_SUCCESS);
    // The comparison includes the trailing null.
    EXPECT_EQ(std::string(buffer.data(), size), std::string(expected.c_str(), expected.size() + 1));
    RegCloseKey(win32);
}

TEST_F(NamesTest, Win32StringsReadBackAsUtf16) {
    // The text is written in UTF-8 with its null counted in the size. The kernel view must return
    // UTF-16, with the null as one 16-bit unit, and keep the REG_EXPAND_SZ type.
    const std::string text = "Ñandú 写真 \xF0\x9F\x93\xB7";
    HKEY win32 = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Unicode", &win32), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueEx(win32, "Name", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(win32);

    HANDLE key = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Unicode", &key), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(QueryKernelValue(key, u"Name", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    std::u16string expected = u"Ñandú 写真 \U0001F4F7";
    expected.push_back(u'\0');
    EXPECT_EQ(data, Utf16Bytes(expected));
    ZwClose(key);
}

}  // namespace

// The dump of the command-line tool.
#include <sstream>

#include "platform/registry/dump.h"
#include "registry_fixture.h"

namespace {

class DumpTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        HKEY orca = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orca", &orca), ERROR_SUCCESS);
        // Strings are stored with their terminator; Blank holds only a terminator.
        Set(orca, nullptr, REG_SZ, std::string("default text") + '\0');
        Set(orca, "Path", REG_EXPAND_SZ, std::string("%SystemRoot%\\Pixg2230.exe") + '\0');
        // Nine bytes: two strings, each with its terminator, and the empty string that ends the
        // list.
        Set(orca, "List", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
        // All bits set, which the dump prints as the unsigned 4294967295.
        Set(orca, "Count", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4));
        Set(orca, "Bytes", REG_BINARY, std::string("\x0A\xFF\x00", 3));
        Set(orca, "Empty", REG_BINARY, "");
        Set(orca, "Nothing", REG_NONE, "");
        Set(orca, "Blank", REG_SZ, std::string(1, '\0'));
        // Created out of order and in mixed case, so the dump has to sort them.
        for (const char* name : {"gamma", "Beta", "alpha"}) {
            HKEY sub = nullptr;
            ASSERT_EQ(RegCreateKey(orca, name, &sub), ERROR_SUCCESS);
            RegCloseKey(sub);
        }
        HKEY beta = nullptr;
        // Opened as beta: key names match without regard to case.
        ASSERT_EQ(RegOpenKey(orca, "beta", &beta), ERROR_SUCCESS);
        Set(beta, "Level", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
        RegCloseKey(beta);
        RegCloseKey(orca);
    }

    static void Set(HKEY key, const char* name, DWORD type, const std::string& data) {
        ASSERT_EQ(RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

    static std::string DumpOf(std::string_view key, LONG expected = ERROR_SUCCESS) {
        std::ostringstream out;
        EXPECT_EQ(registry::Dump(out, key), expected);
        return out.str();
    }
};

TEST_F(DumpTest, KeyValuesAndSubkeysInNameOrder) {
    // Values and subkeys sort without regard to case. So alpha comes before Beta, although B sorts
    // before a in ASCII. The default value, shown as @, comes first. Empty data prints only the
    // name and type. The list shows its inner terminator as \0 and drops the last one.
    EXPECT_EQ(DumpOf("HKLM\\SOFTWARE\\Orca"),
              "[HKLM\\SOFTWARE\\Orca]\n"
              "@ REG_SZ default text\n"
              "Blank REG_SZ\n"
              "Bytes REG_BINARY 0A FF 00\n"
              "Count REG_DWORD 4294967295\n"
              "Empty REG_BINARY\n"
              "List REG_MULTI_SZ one\\0two\n"
              "Nothing REG_NONE\n"
              "Path REG_EXPAND_SZ %SystemRoot%\\Pixg2230.exe\n"
              "[HKLM\\SOFTWARE\\Orca\\alpha]\n"
              "[HKLM\\SOFTWARE\\Orca\\Beta]\n"
              "Level REG_DWORD 7\n"
              "[HKLM\\SOFTWARE\\Orca\\gamma]\n");
}

TEST_F(DumpTest, RootNamesAreAcceptedInEveryFormAndCase) {
    // However the request is spelled, the header uses the short root name and the stored case of
    // each key.
    const std::string expected = DumpOf("HKLM\\SOFTWARE\\Orca\\Beta");
    EXPECT_EQ(expected, "[HKLM\\SOFTWARE\\Orca\\Beta]\nLevel REG_DWORD 7\n");
    for (const char* key :
         {"hklm\\software\\orca\\BETA", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orca\\Beta",
          "hkey_local_machine\\Software\\ORCA\\beta\\"}) {
        EXPECT_EQ(DumpOf(key), expected) << key;
    }
}

TEST_F(DumpTest, ClassesShowUnderTheRootTheDumpStartedAt) {
    HKEY server = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", &server),
              ERROR_SUCCESS);
    Set(server, nullptr, REG_SZ, std::string("orca2270.ax") + '\0');
    RegCloseKey(server);

    // The key made under HKCR is also reachable under HKLM\SOFTWARE\Classes. Each dump names it by
    // the root it was asked for.
    EXPECT_EQ(DumpOf("HKCR\\CLSID"),
              "[HKCR\\CLSID]\n[HKCR\\CLSID\\{X}]\n[HKCR\\CLSID\\{X}\\InprocServer32]\n@ REG_SZ "
              "orca2270.ax\n");
    EXPECT_EQ(DumpOf("HKEY_CLASSES_ROOT\\clsid\\{x}"),
              "[HKCR\\CLSID\\{X}]\n[HKCR\\CLSID\\{X}\\InprocServer32]\n@ REG_SZ orca2270.ax\n");
    EXPECT_EQ(DumpOf("HKLM\\SOFTWARE\\Classes\\CLSID"),
              "[HKLM\\SOFTWARE\\Classes\\CLSID]\n[HKLM\\SOFTWARE\\Classes\\CLSID\\{X}]\n"
              "[HKLM\\SOFTWARE\\Classes\\CLSID\\{X}\\InprocServer32]\n@ REG_SZ orca2270.ax\n");

    // The whole registry shows the classes under the machine key and then under their own root.
    const std::string all = DumpOf("");
    const std::string machine = DumpOf("HKLM");
    // Dumping everything equals the machine dump followed by the classes dump, so the classes
    // appear twice.
    EXPECT_EQ(all, machine + DumpOf("HKCR")) << all;
    EXPECT_NE(machine.find("[HKLM\\SOFTWARE\\Classes\\CLSID\\{X}]\n"), std::string::npos);
    const std::string classes = "[HKCR]\n[HKCR\\CLSID]\n[HKCR\\CLSID\\{X}]\n";
    // The classes section starts exactly where the machine part ends.
    EXPECT_EQ(all.find(classes), machine.size()) << all;
}

TEST_F(DumpTest, WholeRegistryStartsAtTheMachineKey) {
    const std::string all = DumpOf("");
    // rfind from position 0 checks that the dump begins with the machine key.
    EXPECT_EQ(all.rfind("[HKLM]\n[HKLM\\SOFTWARE]\n", 0), 0u) << all;
    EXPECT_NE(all.find("\n[HKLM\\SYSTEM\\CurrentControlSet\\Services]\n"), std::string::npos);
    EXPECT_NE(all.find("\n[HKLM\\SOFTWARE\\Orca\\Beta]\nLevel REG_DWORD 7\n"), std::string::npos);
    EXPECT_EQ(DumpOf("HKLM"), all);
    std::istringstream lines(all);
    // No line is empty and none ends in a space; empty values print as name and type alone.
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line.back(), ' ') << line;
    }
}

TEST_F(DumpTest, MissingOrMalformedKeysWriteNothing) {
    // A failed dump leaves the stream empty, whether the key is missing or the path is malformed.
    // The malformed paths here are an unsupported root, a leading backslash and an empty name
    // between backslashes.
    EXPECT_EQ(DumpOf("HKLM\\SOFTWARE\\Missing", ERROR_FILE_NOT_FOUND), "");
    EXPECT_EQ(DumpOf("HKCR\\Nothing\\Here", ERROR_FILE_NOT_FOUND), "");
    EXPECT_EQ(DumpOf("HKCU\\Software", ERROR_INVALID_PARAMETER), "");
    EXPECT_EQ(DumpOf("\\SOFTWARE", ERROR_INVALID_PARAMETER), "");
    EXPECT_EQ(DumpOf("HKLM\\\\SOFTWARE", ERROR_INVALID_PARAMETER), "");
    EXPECT_EQ(DumpOf("HKLM\\SOFTWARE\\\\Orca", ERROR_INVALID_PARAMETER), "");
}

// Names and strings are printed so that none can forge a line or drive the terminal.
TEST(PrintableTest, ControlCharactersAndBrokenUtf8AreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain HKLM\\Key", "plain HKLM\\Key"},
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"csi \xc2\x9b", "csi \\u009B"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry::Printable(c.text), c.shown) << c.shown;
    }
}

TEST_F(DumpTest, NamesCannotForgeLines) {
    HKEY key = nullptr;
    // The key name itself holds a newline followed by text that looks like a header.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\a\n[HKLM FORGED]", &key), ERROR_SUCCESS);
    const char text[] = "x\ny";
    ASSERT_EQ(
        RegSetValueEx(key, "n\nm", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    std::ostringstream out;
    ASSERT_EQ(registry::Dump(out, "HKLM\\SOFTWARE\\a\n[HKLM FORGED]"), ERROR_SUCCESS);
    // The newlines in the key name, the value name and the data each print as \x0A, so the output
    // stays two lines.
    EXPECT_EQ(out.str(),
              "[HKLM\\SOFTWARE\\a\\x0A[HKLM FORGED]]\n"
              "n\\x0Am REG_SZ x\\x0Ay\n");
}

}  // namespace

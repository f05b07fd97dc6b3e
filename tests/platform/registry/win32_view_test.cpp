// The Win32 view: creating paths, values with their size protocol, access, deletion, enumeration,
// HKEY_CLASSES_ROOT and handles.
#include <string>
#include <string_view>
#include <thread>

#include "registry_fixture.h"

namespace {

// "v7", "T3", ...: built by appending, because GCC 12 at -O3 warns (-Wrestrict, a false positive)
// about a literal prepended to a temporary string.
std::string Numbered(std::string_view prefix, unsigned long number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// Adds to the RegistryTest fixture a Create helper; every test below reaches the registry through
// the Win32 calls, and some also read the underlying store through the fixture's kernel-key
// helpers.
class Win32ViewTest : public RegistryTest {
  protected:
    // Uses EXPECT rather than ASSERT, so a failed create is recorded but the test goes on with a
    // null key. That makes later calls on the returned handle fail with ERROR_INVALID_HANDLE
    // instead of aborting. The disposition is not requested, so the helper serves both new and
    // existing keys.
    HKEY Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                 &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
};

TEST_F(Win32ViewTest, CreateMakesTheWholePath) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // One call with the three-level path must create the missing intermediate keys A and B as well
    // as C.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // The same path a second time opens the existing key instead of failing, and reports that
    // through the disposition.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    for (const char* path : {"SOFTWARE\\A", "SOFTWARE\\A\\B"}) {
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    // Only the named path is built, so a sibling such as X under A does not exist.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\X", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// Walks the usual two-step read: ask for the size with a null buffer, then read into a buffer of
// that size. It also covers the parameter checks around that exchange.
TEST_F(Win32ViewTest, QueryFollowsTheSizeProtocol) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
    const BYTE blob[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(RegSetValueEx(key, "Blob", 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer with a size pointer only reports the stored length, here 6, and the
    // type.
    EXPECT_EQ(RegQueryValueEx(key, "Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof(blob));
    EXPECT_EQ(type, REG_BINARY);

    BYTE small[4] = {9, 9, 9, 9};
    size = sizeof(small);
    // A 4-byte buffer is too small for 6 bytes. The call returns ERROR_MORE_DATA and rewrites size
    // to the 6 that is needed.
    EXPECT_EQ(RegQueryValueEx(key, "Blob", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(blob));

    BYTE exact[6] = {};
    size = sizeof(exact);
    EXPECT_EQ(RegQueryValueEx(key, "Blob", nullptr, &type, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(exact, exact + 6), std::vector<BYTE>(blob, blob + 6));

    // A data buffer with no size pointer cannot be bounded, so it is refused.
    EXPECT_EQ(RegQueryValueEx(key, "Blob", nullptr, &type, exact, nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // The reserved argument must be null; a non-null pointer is refused even though it points at
    // zero.
    EXPECT_EQ(RegQueryValueEx(key, "Blob", &reserved, &type, exact, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, exact, &size), ERROR_FILE_NOT_FOUND);
    // With every output null the call only reports that the value exists.
    EXPECT_EQ(RegQueryValueEx(key, "Blob", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A null data pointer with a nonzero length is refused.
    EXPECT_EQ(RegSetValueEx(key, "Blob", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// The narrow API reports sizes in bytes of the narrow text, while the store keeps UTF-16. The size
// checks here follow the narrow text.
TEST_F(Win32ViewTest, StringSizesCountTheConvertedText) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings");
    const std::string text = "Grüße";  // 7 bytes of UTF-8, 5 UTF-16 units
    ASSERT_EQ(RegSetValueEx(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key, "Greeting", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The reported size is 7 bytes of text plus the terminator, 8, not the 12 bytes the UTF-16
    // form takes.
    EXPECT_EQ(size, text.size() + 1);
    // A buffer of 7 bytes is one short of the 8 needed. The call must refuse it and report 8
    // rather than return a truncated string.
    std::vector<char> buffer(size - 1);
    DWORD tooSmall = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(RegQueryValueEx(key, "Greeting", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(buffer.data()), &tooSmall),
              ERROR_MORE_DATA);
    EXPECT_EQ(tooSmall, text.size() + 1);
    RegCloseKey(key);

    // The store holds UTF-16 with the terminator, as the platform keeps it.
    HANDLE kernelKey = nullptr;
    // Reads the same value below the Win32 layer to check what was actually stored.
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Strings", &kernelKey), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(QueryKernelValue(kernelKey, u"Greeting", &type, &data), STATUS_SUCCESS);
    // Six UTF-16 units: five characters and the terminator.
    EXPECT_EQ(data, Utf16Bytes(std::u16string_view(u"Grüße\0", 6)));
    ZwClose(kernelKey);
}

TEST_F(Win32ViewTest, MultiStringsKeepEveryTerminator) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Multi");
    // sizeof(list) is 9: "one", a zero, "two", a zero, and the array's closing zero.
    const char list[] = "one\0two\0";  // with the array's own zero: "one", "two", end of list
    ASSERT_EQ(RegSetValueEx(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                            sizeof(list)),
              ERROR_SUCCESS);
    char back[16] = {};
    DWORD size = sizeof(back);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "List", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The 9 bytes come back unchanged, including both string terminators and the final
    // empty-string terminator.
    EXPECT_EQ(std::string(back, size), std::string(list, sizeof(list)));
    RegCloseKey(key);

    HANDLE kernelKey = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Multi", &kernelKey), STATUS_SUCCESS);
    std::vector<std::uint8_t> data;
    ULONG kernelType = 0;
    ASSERT_EQ(QueryKernelValue(kernelKey, u"List", &kernelType, &data), STATUS_SUCCESS);
    // Each of the 9 narrow bytes becomes one UTF-16 unit, so no terminator is lost or added in the
    // conversion.
    EXPECT_EQ(data, Utf16Bytes(std::u16string_view(u"one\0two\0\0", 9)));
    ZwClose(kernelKey);
}

// One row of the table below: an access mask and the result each operation must give on a key
// opened with it.
struct AccessCase {
    REGSAM access;
    LONG set;
    LONG query;
    LONG enumerate;
    LONG create;
};

// Opening always succeeds whatever the mask. Each later call is then checked against the rights
// the handle was opened with.
TEST_F(Win32ViewTest, KeysAnswerOnlyForTheAccessTheyWereOpenedWith) {
    HKEY setup = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded\\Sub");
    RegCloseKey(setup);
    const AccessCase cases[] = {
        {KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {KEY_ALL_ACCESS | KEY_WOW64_64KEY, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
         ERROR_SUCCESS},
        {0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    };
    DWORD one = 1;
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.access);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded", 0, c.access, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), c.set);
        DWORD size = 4;
        DWORD value = 0;
        LONG query =
            RegQueryValueEx(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        // Only whether access was denied is compared. For example, the KEY_READ row runs first,
        // when its own set was refused, so "v" does not exist yet and the query returns
        // ERROR_FILE_NOT_FOUND rather than success.
        EXPECT_EQ(query == ERROR_ACCESS_DENIED, c.query == ERROR_ACCESS_DENIED);
        char name[16];
        DWORD length = sizeof(name);
        // Index 0 exists because Guarded has the subkey Sub. A denied result can therefore only
        // come from the handle's rights.
        EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  c.enumerate);
        HKEY child = nullptr;
        LONG create = RegCreateKeyEx(key, "New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr);
        EXPECT_EQ(create, c.create);
        // The created child is deleted again so that every row starts from the same tree.
        if (create == ERROR_SUCCESS) {
            RegCloseKey(child);
            EXPECT_EQ(RegDeleteKey(key, "New"), ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
}

TEST_F(Win32ViewTest, DeleteKeyRefusesKeysWithSubkeys) {
    HKEY leaf = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Leaf");
    DWORD one = 1;
    ASSERT_EQ(RegSetValueEx(leaf, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // Tree still has the subkey Leaf, so deleting Tree is refused.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Leaf"), ERROR_SUCCESS);
    // The handle to Leaf stays open after its key is deleted, but every use of it now reports
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegSetValueEx(leaf, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueEx(leaf, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Closing such a handle still succeeds and frees it.
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    // With Leaf gone, Tree has no subkeys and can be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_SUCCESS);
    // An empty subkey path would name the root itself, which is refused.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32ViewTest, DeleteValueRemovesOnlyThatValue) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Values");
    DWORD one = 1;
    ASSERT_EQ(RegSetValueEx(key, "a", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "b", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "a"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "a"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key, "a", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key, "b", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A null value name when setting and an empty name when reading address the same unnamed value.
TEST_F(Win32ViewTest, DefaultValueHasTheEmptyName) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Default");
    const char text[] = "page";
    ASSERT_EQ(
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
        ERROR_SUCCESS);
    char back[8] = {};
    DWORD size = sizeof(back);
    ASSERT_EQ(RegQueryValueEx(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(back, "page");
    RegCloseKey(key);
}

// Creates the children out of order and in mixed case, then checks that enumeration returns them
// sorted by name, ignoring case.
TEST_F(Win32ViewTest, SubkeysEnumerateInNameOrderWithoutRegardToCase) {
    HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order");
    for (const char* name : {"gamma", "Alpha", "beta"}) {
        RegCloseKey(Create(parent, name));
    }
    std::vector<std::string> names;
    // The loop runs by index until ERROR_NO_MORE_ITEMS, which is how callers learn the number of
    // subkeys.
    for (DWORD index = 0;; ++index) {
        char name[32];
        DWORD length = sizeof(name);
        FILETIME written{};
        LONG error =
            RegEnumKeyEx(parent, index, name, &length, nullptr, nullptr, nullptr, &written);
        if (error == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(error, ERROR_SUCCESS);
        // The returned length counts characters without the terminator.
        EXPECT_EQ(length, std::strlen(name));
        // A nonzero high part shows that a real last-write time was filled in.
        EXPECT_NE(written.dwHighDateTime, 0u);
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    char tiny[5];
    DWORD length = sizeof(tiny);  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyEx(parent, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // A null name buffer is refused even when a length is given.
    EXPECT_EQ(RegEnumKeyEx(parent, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(parent);
}

// Value names keep the order in which they were first set, not name order.
TEST_F(Win32ViewTest, ValuesEnumerateInTheOrderFirstSet) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ValueOrder");
    for (DWORD i = 0; i < 3; ++i) {
        const char* name = i == 0 ? "Zulu" : i == 1 ? "alpha" : "Mike";
        ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    }
    DWORD changed = 7;
    // Value names match without regard to case, so this overwrites the value "Zulu".
    ASSERT_EQ(RegSetValueEx(key, "ZULU", 0, REG_DWORD, reinterpret_cast<BYTE*>(&changed), 4),
              ERROR_SUCCESS);

    std::vector<std::pair<std::string, DWORD>> values;
    for (DWORD index = 0;; ++index) {
        char name[32];
        DWORD length = sizeof(name);
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof(value);
        LONG error = RegEnumValue(key, index, name, &length, nullptr, &type,
                                  reinterpret_cast<BYTE*>(&value), &size);
        if (error == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        values.emplace_back(name, value);
    }
    // Setting "ZULU" changed the value "Zulu" in place: same position, first name kept.
    EXPECT_EQ(values,
              (std::vector<std::pair<std::string, DWORD>>{{"Zulu", 7}, {"alpha", 1}, {"Mike", 2}}));

    char name[32];
    DWORD length = sizeof(name);
    BYTE small[2];
    DWORD size = sizeof(small);
    // Two bytes cannot hold the 4-byte value. The call returns ERROR_MORE_DATA and sets size to 4,
    // as RegQueryValueEx does.
    EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    RegCloseKey(key);
}

// A key made below HKEY_CLASSES_ROOT is the same key as SOFTWARE\Classes below HKEY_LOCAL_MACHINE.
TEST_F(Win32ViewTest, ClassesRootIsSoftwareClasses) {
    HKEY server =
        Create(HKEY_CLASSES_ROOT, "CLSID\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}\\InprocServer32");
    const char path[] = "/opt/orca/orca2270.ax";
    ASSERT_EQ(
        RegSetValueEx(server, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof(path)),
        ERROR_SUCCESS);
    RegCloseKey(server);

    HKEY same = nullptr;
    ASSERT_EQ(
        RegOpenKeyEx(
            HKEY_LOCAL_MACHINE,
            "SOFTWARE\\Classes\\CLSID\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}\\InprocServer32", 0,
            KEY_READ, &same),
        ERROR_SUCCESS);
    char back[64] = {};
    DWORD size = sizeof(back);
    // A null value name reads the unnamed value that was set above with "".
    EXPECT_EQ(
        RegQueryValueEx(same, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(back, path);
    RegCloseKey(same);
}

// Any handle that is not a currently open key is refused with ERROR_INVALID_HANDLE, while closing
// a predefined root key succeeds.
TEST_F(Win32ViewTest, HandlesThatAreNotOpenKeysAreRefused) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handles");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same handle is refused, because the first close freed it.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Tries null, the handle already closed, and a value cast from an integer against each call.
    HKEY invalid[] = {nullptr, key, reinterpret_cast<HKEY>(0x1234)};
    for (HKEY handle : invalid) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        HKEY result = nullptr;
        EXPECT_EQ(RegOpenKeyEx(handle, "x", 0, KEY_READ, &result), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKey(handle, "x", &result), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueEx(handle, "x", nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueEx(handle, "x", 0, REG_NONE, nullptr, 0), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKey(handle, "x"), ERROR_INVALID_HANDLE);
    }
    // A kernel handle is no HKEY.
    HANDLE kernelKey = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE", &kernelKey), STATUS_SUCCESS);
    // A handle from the kernel-level open is not in the HKEY table, so the Win32 calls refuse it.
    EXPECT_EQ(
        RegQueryValueEx(reinterpret_cast<HKEY>(kernelKey), "x", nullptr, nullptr, nullptr, nullptr),
        ERROR_INVALID_HANDLE);
    ZwClose(kernelKey);
    HKEY result = nullptr;
    // Null output pointers and null paths are refused as parameter errors, not handle errors.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &result,
                             nullptr),
              ERROR_INVALID_PARAMETER);
}

// Four threads each create their own key T0 to T3 and write v0 to v24, each holding its own index.
// After all threads are joined, every one of the 100 values must read back.
TEST_F(Win32ViewTest, ThreadsWriteSideBySide) {
    constexpr int kThreads = 4;
    constexpr DWORD kValues = 25;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            HKEY key = nullptr;
            const std::string path = Numbered("SOFTWARE\\Threads\\T", t);
            // A thread that cannot create its key gives up silently. The ASSERT on the later open
            // reports it.
            if (RegCreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
                return;
            }
            for (DWORD i = 0; i < kValues; ++i) {
                const std::string name = Numbered("v", i);
                RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4);
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        HKEY key = nullptr;
        const std::string path = Numbered("SOFTWARE\\Threads\\T", t);
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        for (DWORD i = 0; i < kValues; ++i) {
            // Starts from a value no write stores, so a read that leaves the buffer untouched
            // fails the check.
            DWORD value = 0xFFFF;
            DWORD size = 4;
            const std::string name = Numbered("v", i);
            EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, i);
        }
        RegCloseKey(key);
    }
}

}  // namespace

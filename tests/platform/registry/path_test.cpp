// Malformed key paths in both views get the platform's status and change nothing.
#include "platform/kernel/rtl.h"
#include "platform/registry/dump.h"
#include "registry_fixture.h"

namespace {

class PathTest : public RegistryTest {};

struct KernelPathCase {
    const char16_t* path;
    NTSTATUS status;
};

TEST_F(PathTest, MalformedObjectNamesAreRefusedByOpenAndCreate) {
    // These paths are syntax errors: ones that don't start with exactly one backslash, or that lie
    // outside \Registry. A doubled backslash anywhere, trailing ones included, is an invalid name.
    // Well-formed paths that name no existing hive are not found.
    const KernelPathCase cases[] = {
        {u"", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"Registry\\Machine\\SOFTWARE", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\Device\\Harddisk0", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\\\Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\Registry\\Machine\\\\SOFTWARE", STATUS_OBJECT_NAME_INVALID},
        {u"\\Registry\\\\Machine\\SOFTWARE", STATUS_OBJECT_NAME_INVALID},
        {u"\\Registry\\Machine\\SOFTWARE\\\\", STATUS_OBJECT_NAME_INVALID},
        {u"\\Registry\\Machine\\SOFTWARE\\New\\\\Key", STATUS_OBJECT_NAME_INVALID},
        {u"\\Registry\\User\\S-1-5-18", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\Registry", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const KernelPathCase& c : cases) {
        SCOPED_TRACE(kernel::ToUtf8(std::u16string_view(c.path)));
        HANDLE key = nullptr;
        // Open and create must give the same status for each path.
        EXPECT_EQ(OpenKernelKey(c.path, &key), c.status);
        EXPECT_EQ(CreateKernelKey(c.path, &key), c.status);
    }
    HKEY unwanted = nullptr;
    // The refused create of SOFTWARE\New\\Key must not have made its first part, SOFTWARE\New.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, KEY_READ, &unwanted),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(PathTest, RelativeNamesMustNotStartWithABackslash) {
    HANDLE software = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE", &software), STATUS_SUCCESS);
    HANDLE key = nullptr;
    // Relative to a root handle, a leading backslash is a syntax error. A doubled backslash stays
    // an invalid name, as it is in absolute paths.
    EXPECT_EQ(CreateKernelKey(u"\\Child", &key, nullptr, software), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(OpenKernelKey(u"Classes\\\\", &key, software), STATUS_OBJECT_NAME_INVALID);
    ZwClose(software);
}

TEST_F(PathTest, UnevenObjectNameLengthIsAnInvalidName) {
    CountedString name(u"\\Registry\\Machine\\SOFTWARE");
    // Length counts bytes. A value of 5 is odd and can't hold whole UTF-16 units, so the name is
    // invalid even though its buffer and text are well formed.
    name.get()->Length = 5;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_INVALID);
}

struct Win32PathCase {
    const char* path;
    LONG error;
};

TEST_F(PathTest, MalformedSubkeyPathsAreRefusedInTheWin32View) {
    // In the Win32 view a leading backslash gives ERROR_BAD_PATHNAME, and an empty component gives
    // ERROR_INVALID_NAME. Open, create and delete must all agree.
    const Win32PathCase cases[] = {
        {"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\Vendor", ERROR_INVALID_NAME},
        {"SOFTWARE\\Vendor\\\\", ERROR_INVALID_NAME},
        {"SOFTWARE\\Vendor\\\\Deeper", ERROR_INVALID_NAME},
    };
    for (const Win32PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, &key), c.error);
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
                  c.error);
        EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, c.path), c.error);
    }
    // A refused create leaves no part of its path behind.
    HKEY vendor = nullptr;
    // Vendor would be the first component of several refused creates; its absence shows none of
    // them made it.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, KEY_READ, &vendor),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(PathTest, TrailingBackslashIsAcceptedInTheWin32View) {
    HKEY key = nullptr;
    // A single trailing backslash is ignored, so the key it creates opens under the name without
    // one.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks\\", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

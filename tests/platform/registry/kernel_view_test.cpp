// The kernel view: creating and opening keys by object name, values through
// KeyValuePartialInformation, deletion, handles, and the device keys.
#include <array>
#include <cstring>

#include "platform/kernel/fault.h"
#include "platform/kernel/io.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"
#include "platform/kernel/rtl.h"
#include "registry_fixture.h"

namespace {

// Uses the registry fixture as it is. The tests reach the store through kernel calls and, where
// noted, through the Win32 calls.
class KernelViewTest : public RegistryTest {};

TEST_F(KernelViewTest, FreshStoreHasTheMachineSkeleton) {
    // Keys a fresh store holds before any test makes one: the machine root, SOFTWARE with Classes,
    // and three CurrentControlSet keys. The device tests depend on Class and Enum.
    for (const char16_t* path : {u"\\Registry\\Machine", u"\\Registry\\Machine\\SOFTWARE",
                                 u"\\Registry\\Machine\\SOFTWARE\\Classes",
                                 u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class",
                                 u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum",
                                 u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services"}) {
        HANDLE key = nullptr;
        // The path is converted to UTF-8 so that a failure message shows which key is absent.
        ASSERT_EQ(OpenKernelKey(path, &key), STATUS_SUCCESS)
            << kernel::ToUtf8(std::u16string_view(path));
        ZwClose(key);
    }
}

TEST_F(KernelViewTest, CreateMakesOnlyTheLastKeyOfThePath) {
    HANDLE key = nullptr;
    // Creation does not make missing parents. With Lensworks absent the call fails, and the open
    // that follows shows nothing was left behind.
    EXPECT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks\\Deeper", &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks", &key),
              STATUS_OBJECT_NAME_NOT_FOUND);

    ULONG disposition = 0;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks", &key, &disposition),
              STATUS_SUCCESS);
    // The disposition tells a new key from an existing one. Creating the same path twice gives
    // REG_CREATED_NEW_KEY, then REG_OPENED_EXISTING_KEY.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ZwClose(key);
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks", &key, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ZwClose(key);
    // With the parent now present, the path that failed above succeeds.
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks\\Deeper", &key),
              STATUS_SUCCESS);
    ZwClose(key);
}

TEST_F(KernelViewTest, NotificationKeyPathWithTrailingBackslashIsCreated) {
    HANDLE key = nullptr;
    ULONG disposition = 0;
    // A trailing backslash is ignored: the key made here is the one the Win32 call below opens as
    // SOFTWARE\Lensworks.
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Lensworks\\", &key, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetKernelValue(key, u"orca2270", REG_DWORD, DwordBytes(0)), STATUS_SUCCESS);
    ZwClose(key);

    HKEY win32 = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks", 0, KEY_READ, &win32),
              ERROR_SUCCESS);
    DWORD type = 0;
    // Starts at 99, so reading back 0 shows that the stored value really was copied out.
    DWORD value = 99;
    DWORD size = sizeof(value);
    EXPECT_EQ(
        RegQueryValueEx(win32, "orca2270", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0u);
    RegCloseKey(win32);
}

TEST_F(KernelViewTest, RelativeNamesResolveAgainstTheRootDirectory) {
    HANDLE software = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE", &software), STATUS_SUCCESS);
    HANDLE created = nullptr;
    // The fourth argument is the root directory, so Vendor is created under SOFTWARE and Product
    // under Vendor.
    ASSERT_EQ(CreateKernelKey(u"Vendor", &created, nullptr, software), STATUS_SUCCESS);
    HANDLE child = nullptr;
    ASSERT_EQ(CreateKernelKey(u"Product", &child, nullptr, created), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(child, u"Level", REG_DWORD, DwordBytes(3)), STATUS_SUCCESS);

    HANDLE again = nullptr;
    // A relative name may hold several components, each resolved below the root directory.
    ASSERT_EQ(OpenKernelKey(u"Vendor\\Product", &again, software), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(QueryKernelValue(again, u"Level", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, DwordBytes(3));

    // An empty name opens the root directory's own key.
    HANDLE same = nullptr;
    ASSERT_EQ(OpenKernelKey(u"", &same, child), STATUS_SUCCESS);
    // The value set through child is visible through this new handle, so both handles reach the
    // same key.
    EXPECT_EQ(QueryKernelValue(same, u"Level", &type, &data), STATUS_SUCCESS);
    // Each of the five handles is separate, must be closed once, and closes with success.
    for (HANDLE handle : {software, created, child, again, same}) {
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
}

// One round trip: a label that also serves as the value name, the type to store and the exact
// bytes expected back.
struct RoundTripCase {
    const char* what;
    ULONG type;
    std::vector<std::uint8_t> data;
};

TEST_F(KernelViewTest, ValuesComeBackByteForByte) {
    std::vector<std::uint8_t> large(300);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Byte i is i*7 cut to 8 bits, so the pattern wraps. For example, byte 37 is 259 mod 256,
        // which is 3.
        large[i] = static_cast<std::uint8_t>(i * 7);
    }
    const RoundTripCase cases[] = {
        {"dword", REG_DWORD, DwordBytes(0xDEADBEEF)},
        {"empty binary", REG_BINARY, {}},
        {"large binary", REG_BINARY, large},
        {"string with terminator", REG_SZ, Utf16Bytes(std::u16string_view(u"abc\0", 4))},
        {"expand string", REG_EXPAND_SZ, Utf16Bytes(u"\\??\\USB#VID_3C5E")},
        {"none", REG_NONE, {1, 2}},
        {"unknown type", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Values", &key), STATUS_SUCCESS);
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The label doubles as the value name, so each case writes its own value.
        std::u16string name = kernel::ToUtf16(c.what);
        ASSERT_EQ(SetKernelValue(key, name, c.type, c.data), STATUS_SUCCESS);
        // Preset to a number no case uses, so a query that left type untouched would fail the
        // check.
        ULONG type = 0xFFFF;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(QueryKernelValue(key, name, &type, &data), STATUS_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    // Setting a value again replaces type and data.
    ASSERT_EQ(SetKernelValue(key, u"dword", REG_BINARY, {9}), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(QueryKernelValue(key, u"dword", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, std::vector<std::uint8_t>{9});
    ZwClose(key);
}

// One query of the same 20-byte value. Each case gives the buffer length passed, the status
// expected, and whether the header and the data should land in the buffer.
struct BufferCase {
    ULONG length;
    NTSTATUS status;
    bool headerFilled;
    bool dataFilled;
};

TEST_F(KernelViewTest, QueryAnswersBySizeOfTheBuffer) {
    // Size of the fixed header, up to where the data starts.
    constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    std::vector<std::uint8_t> value(20);
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Bytes 0xA0 to 0xB3, none equal to the 0xEE fill, so written data can be told from
        // untouched buffer.
        value[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Sizes", &key), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(key, u"Blob", REG_BINARY, value), STATUS_SUCCESS);

    // Below the header nothing is written and the status is STATUS_BUFFER_TOO_SMALL. From the
    // header up to one byte short of the data, only the header is written and the status is
    // STATUS_BUFFER_OVERFLOW. From kHeader + 20 up, everything fits.
    const BufferCase cases[] = {
        {0, STATUS_BUFFER_TOO_SMALL, false, false},
        {kHeader - 1, STATUS_BUFFER_TOO_SMALL, false, false},
        {kHeader, STATUS_BUFFER_OVERFLOW, true, false},
        {kHeader + 19, STATUS_BUFFER_OVERFLOW, true, false},
        {kHeader + 20, STATUS_SUCCESS, true, true},
        {kHeader + 64, STATUS_SUCCESS, true, true},
    };
    CountedString name(u"Blob");
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.length);
        // Always kHeader + 64 bytes of 0xEE, whatever length is passed, so any write beyond that
        // length would show.
        std::vector<std::uint8_t> buffer(kHeader + 64, 0xEE);
        ULONG result = 0;
        // A zero length is passed with a null buffer, as a caller asking only for the size would.
        EXPECT_EQ(ZwQueryValueKey(key, name.get(), KeyValuePartialInformation,
                                  c.length == 0 ? nullptr : buffer.data(), c.length, &result),
                  c.status);
        // Every case reports the full size needed, kHeader + 20, even when the call fails, so a
        // caller can size a second try.
        EXPECT_EQ(result, kHeader + 20);
        KEY_VALUE_PARTIAL_INFORMATION header;
        std::memcpy(&header, buffer.data(), kHeader);
        if (c.headerFilled) {
            EXPECT_EQ(header.TitleIndex, 0u);
            EXPECT_EQ(header.Type, REG_BINARY);
            EXPECT_EQ(header.DataLength, 20u);
        } else {
            // Untouched header bytes keep the fill, so Type reads as four 0xEE bytes.
            EXPECT_EQ(header.Type, 0xEEEEEEEEu);
        }
        std::vector<std::uint8_t> data(buffer.begin() + kHeader, buffer.begin() + kHeader + 20);
        // Checked both ways: the data must be present in the success cases and absent in the
        // others.
        EXPECT_EQ(data == value, c.dataFilled);
        // Nothing is written past the buffer the caller gave.
        for (std::size_t i = c.length; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << i;
        }
    }
    ZwClose(key);
}

TEST_F(KernelViewTest, BadValueCallsGetTheirStatus) {
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Bad", &key), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(key, u"Here", REG_DWORD, DwordBytes(1)), STATUS_SUCCESS);
    CountedString here(u"Here");
    CountedString missing(u"Missing");
    std::array<std::uint8_t, 64> buffer{};
    ULONG result = 0;
    // Each call below breaks one rule and gets its own status. The value Here stays in place until
    // it is deleted on purpose.
    EXPECT_EQ(
        ZwQueryValueKey(key, missing.get(), KeyValuePartialInformation, buffer.data(), 64, &result),
        STATUS_OBJECT_NAME_NOT_FOUND);
    // KeyValueBasicInformation is refused as a parameter error.
    EXPECT_EQ(
        ZwQueryValueKey(key, here.get(), KeyValueBasicInformation, buffer.data(), 64, &result),
        STATUS_INVALID_PARAMETER);
    // A null result length is refused, even with a buffer large enough.
    EXPECT_EQ(
        ZwQueryValueKey(key, here.get(), KeyValuePartialInformation, buffer.data(), 64, nullptr),
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwQueryValueKey(key, nullptr, KeyValuePartialInformation, buffer.data(), 64, &result),
              STATUS_INVALID_PARAMETER);
    // A null buffer with a nonzero length is refused; only the zero-length case above passes null.
    EXPECT_EQ(ZwQueryValueKey(key, here.get(), KeyValuePartialInformation, nullptr, 64, &result),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, here.get(), 0, REG_BINARY, nullptr, 4), STATUS_INVALID_PARAMETER);
    // Length 3 is an odd byte count, which cannot hold whole UTF-16 characters, so the name is
    // refused.
    UNICODE_STRING odd{3, 4, here.get()->Buffer};
    EXPECT_EQ(ZwSetValueKey(key, &odd, 0, REG_DWORD, buffer.data(), 4), STATUS_INVALID_PARAMETER);
    // Deleting uses the same lookup: a missing name is not found, and after Here is deleted,
    // queries no longer find it.
    EXPECT_EQ(ZwDeleteValueKey(key, missing.get()), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwDeleteValueKey(key, here.get()), STATUS_SUCCESS);
    EXPECT_EQ(
        ZwQueryValueKey(key, here.get(), KeyValuePartialInformation, buffer.data(), 64, &result),
        STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(KernelViewTest, HandlesThatAreNotOpenKeysAreRefused) {
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Closed", &key), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    std::vector<std::uint8_t> data = DwordBytes(1);
    // Null, a closed handle, an arbitrary number and a Win32 predefined key are all rejected as
    // handles.
    HANDLE invalid[] = {nullptr, key, reinterpret_cast<HANDLE>(0x7FF0), HKEY_LOCAL_MACHINE};
    for (HANDLE handle : invalid) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        EXPECT_EQ(SetKernelValue(handle, u"x", REG_DWORD, data), STATUS_INVALID_HANDLE);
        ULONG type = 0;
        EXPECT_EQ(QueryKernelValue(handle, u"x", &type, &data), STATUS_INVALID_HANDLE);
        EXPECT_EQ(ZwDeleteKey(handle), STATUS_INVALID_HANDLE);
        HANDLE child = nullptr;
        // With a null root directory, the relative name has nothing to resolve against. It fails
        // on path syntax instead of on the handle.
        EXPECT_EQ(CreateKernelKey(u"child", &child, nullptr, handle),
                  handle == nullptr ? STATUS_OBJECT_PATH_SYNTAX_BAD : STATUS_INVALID_HANDLE);
    }
}

TEST_F(KernelViewTest, DeleteKeyRefusesAKeyWithSubkeysAndRetiresItsHandles) {
    HANDLE parent = nullptr;
    HANDLE child = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Doomed", &parent), STATUS_SUCCESS);
    ASSERT_EQ(CreateKernelKey(u"Child", &child, nullptr, parent), STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(child, u"v", REG_DWORD, DwordBytes(5)), STATUS_SUCCESS);

    // A key with a subkey cannot be deleted, so the child must go first.
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    // The deleted key's handle stays open, but each call through it here reports
    // STATUS_KEY_DELETED.
    EXPECT_EQ(QueryKernelValue(child, u"v", &type, &data), STATUS_KEY_DELETED);
    EXPECT_EQ(SetKernelValue(child, u"v", REG_DWORD, DwordBytes(6)), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_KEY_DELETED);

    // A key made again under the same name is a new key: the old handle does not reach it.
    HANDLE reborn = nullptr;
    // Made under the same name after the deletion, this key starts empty.
    ASSERT_EQ(CreateKernelKey(u"Child", &reborn, nullptr, parent), STATUS_SUCCESS);
    EXPECT_EQ(QueryKernelValue(reborn, u"v", &type, &data), STATUS_OBJECT_NAME_NOT_FOUND);
    // The old handle still refers to the deleted key, not to the new one.
    EXPECT_EQ(SetKernelValue(child, u"v", REG_DWORD, DwordBytes(6)), STATUS_KEY_DELETED);

    EXPECT_EQ(ZwDeleteKey(reborn), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);
    HANDLE machine = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine", &machine), STATUS_SUCCESS);
    // Deleting the machine root is refused with STATUS_CANNOT_DELETE.
    EXPECT_EQ(ZwDeleteKey(machine), STATUS_CANNOT_DELETE);
    // Handles of deleted keys must still be closed, and closing them succeeds.
    for (HANDLE handle : {parent, child, reborn, machine}) {
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
}

TEST_F(KernelViewTest, BadObjectAttributesAreRefused) {
    HANDLE key = nullptr;
    CountedString name(u"\\Registry\\Machine\\SOFTWARE");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // A missing out pointer, missing attributes and a CreateOptions value the store refuses each
    // give STATUS_INVALID_PARAMETER.
    EXPECT_EQ(ZwOpenKey(nullptr, KEY_READ, &attributes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0x100, nullptr),
              STATUS_INVALID_PARAMETER);

    OBJECT_ATTRIBUTES wrongLength = attributes;
    // Length must describe the structure, so zero is refused.
    wrongLength.Length = 0;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &wrongLength), STATUS_INVALID_PARAMETER);

    OBJECT_ATTRIBUTES noName = attributes;
    noName.ObjectName = nullptr;
    // A missing name is a name error, not a parameter error.
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &noName), STATUS_OBJECT_NAME_INVALID);

    // Length 8 claims four characters, but there is no buffer to read them from.
    UNICODE_STRING noBuffer{8, 8, nullptr};
    OBJECT_ATTRIBUTES nullBuffer = attributes;
    nullBuffer.ObjectName = &noBuffer;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &nullBuffer), STATUS_INVALID_PARAMETER);
}

TEST_F(KernelViewTest, CallsAbovePassiveLevelAreFaults) {
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Irql", &key), STATUS_SUCCESS);
    std::vector<std::string> faults;
    // Faults go to the list instead of the previous handler, which is put back afterwards.
    kernel::FaultHandler previous = kernel::SetFaultHandler(
        [&faults](const std::string& message) { faults.push_back(message); });
    KIRQL old = 0;
    // At DISPATCH_LEVEL, each registry call raises one fault and fails.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS set = SetKernelValue(key, u"orca2270", REG_DWORD, DwordBytes(1));
    HANDLE other = nullptr;
    NTSTATUS open = OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE", &other);
    // IRQL and handler are restored before any ASSERT, since a failing ASSERT returns from the
    // test and would leave them changed.
    KeLowerIrql(old);
    kernel::SetFaultHandler(previous);

    EXPECT_EQ(set, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(open, STATUS_UNSUCCESSFUL);
    // There is one fault per call, and the first fault names the call that raised it.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_NE(faults[0].find("ZwSetValueKey"), std::string::npos) << faults[0];
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    // Back at passive level the value is still absent, so the failed set wrote nothing.
    EXPECT_EQ(QueryKernelValue(key, u"orca2270", &type, &data), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

class DeviceKeyTest : public RegistryTest {
  protected:
    // Of the node's strings, the tests show the first naming the instance key under Enum and the
    // third naming the key under Control\Class.
    DEVICE_NODE node_{"USB\\VID_3C5E&PID_0752\\6&2F1A3C&0&1", "USB\\VID_3C5E&PID_0752",
                      "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000"};
    // Starts with no device node. Each test sets DeviceNode itself, or leaves it unset to check
    // the refusal.
    DEVICE_OBJECT pdo_{};
};

TEST_F(DeviceKeyTest, DriverKeyIsTheClassKeyOfTheDriverKeyName) {
    pdo_.DeviceNode = &node_;
    HKEY installed = nullptr;
    // The driver key must already exist, as after installation, because opening does not create
    // it.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-"
                           "08002BE2092F}\\0000",
                           &installed),
              ERROR_SUCCESS);
    RegCloseKey(installed);
    HANDLE key = nullptr;
    // Asks only for READ_CONTROL.
    ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DRIVER, READ_CONTROL, &key),
              STATUS_SUCCESS);
    // Kernel-mode callers are not held to the access they asked for.
    EXPECT_EQ(
        SetKernelValue(key, u"CreateFileName", REG_EXPAND_SZ, Utf16Bytes(u"\\??\\USB#VID_3C5E")),
        STATUS_SUCCESS);
    ZwClose(key);

    HKEY driverKey = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-"
                           "08002BE2092F}\\0000",
                           0, KEY_QUERY_VALUE, &driverKey),
              ERROR_SUCCESS);
    char text[64] = {};
    DWORD size = sizeof(text);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(driverKey, "CreateFileName", nullptr, &type,
                              reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    // Written as UTF-16 through the kernel view and read back as narrow text through the Win32
    // view. The returned size counts only the characters.
    EXPECT_EQ(std::string(text, size), "\\??\\USB#VID_3C5E");
    RegCloseKey(driverKey);
}

TEST_F(DeviceKeyTest, DeviceKeyIsTheDeviceParametersOfTheInstance) {
    pdo_.DeviceNode = &node_;
    HANDLE key = nullptr;
    // Device Parameters does not exist yet; this open creates it under the instance key.
    ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key),
              STATUS_SUCCESS);
    ASSERT_EQ(SetKernelValue(key, u"Marker", REG_DWORD, DwordBytes(42)), STATUS_SUCCESS);
    ZwClose(key);

    HANDLE opened = nullptr;
    ASSERT_EQ(OpenKernelKey(
                  u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3C5E&PID_0752\\"
                  u"6&2F1A3C&0&1\\Device Parameters",
                  &opened),
              STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(QueryKernelValue(opened, u"Marker", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, DwordBytes(42));
    ZwClose(opened);

    // Opening again finds the same key.
    ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
              STATUS_SUCCESS);
    // A second open with only KEY_READ finds the value written through the first.
    EXPECT_EQ(QueryKernelValue(key, u"Marker", &type, &data), STATUS_SUCCESS);
    ZwClose(key);
}

// Installation makes the driver key; opening it never does.
TEST_F(DeviceKeyTest, ANeverInstalledDeviceHasNoDriverKey) {
    pdo_.DeviceNode = &node_;
    HANDLE key = nullptr;
    // Without the class key the open fails and leaves the out handle null.
    EXPECT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    HKEY classKey = nullptr;
    // The failed open did not create the class key as a side effect.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE,
                         "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-"
                         "08002BE2092F}",
                         &classKey),
              ERROR_FILE_NOT_FOUND);
    // A node with an empty driver key name also has no driver key.
    DEVICE_NODE unnamed{"USB\\VID_3C5E&PID_0752\\1", "USB\\VID_3C5E&PID_0752", ""};
    pdo_.DeviceNode = &unnamed;
    EXPECT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DeviceKeyTest, DevicesWithoutANodeOrAKnownKeyTypeAreRefused) {
    HANDLE key = nullptr;
    // A device object without a node is refused as an invalid device request, not as a parameter
    // error.
    EXPECT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(IoOpenDeviceRegistryKey(nullptr, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_INVALID_PARAMETER);
    pdo_.DeviceNode = &node_;
    // Key type 4 is not one of the accepted types.
    EXPECT_EQ(IoOpenDeviceRegistryKey(&pdo_, 4, KEY_READ, &key), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoOpenDeviceRegistryKey(&pdo_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, nullptr),
              STATUS_INVALID_PARAMETER);
}

}  // namespace

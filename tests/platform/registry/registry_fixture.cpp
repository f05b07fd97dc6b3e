/*
 * Gives each registry test its own temporary system root, plus helpers that reach the kernel view
 * directly. SetUp makes a root, points the platform at it and records the kernel handle count.
 * TearDown checks that this count and the open HKEY count are back to their start, clears the
 * system root, and removes every root that NewRoot made. The kernel helpers wrap each path or
 * value name in a CountedString and call the Zw functions with case-insensitive object attributes.
 * The byte helpers build the raw data those functions take and return.
 */
#include "registry_fixture.h"

#include <cstdlib>

#include "platform/common/system_root.h"
#include "platform/kernel/object.h"
#include "tests/support/temp_root.h"

void RegistryTest::SetUp() {
    root_ = NewRoot();
    platform::SetSystemRoot(root_);
    // Handles are counted after the root is set, so TearDown compares against the state at this
    // point.
    handlesAtStart_ = kernel::OpenHandleCount();
}

void RegistryTest::TearDown() {
    EXPECT_EQ(kernel::OpenHandleCount(), handlesAtStart_) << "a kernel key handle was left open";
    EXPECT_EQ(registry::OpenKeyCount(), 0u) << "an HKEY was left open";
    // The platform is pointed away from the roots before their folders are removed.
    platform::SetSystemRoot({});
    for (const auto& root : roots_) {
        std::filesystem::remove_all(root);
    }
}

std::filesystem::path RegistryTest::NewRoot() {
    // Every root made, including the first, is recorded so that TearDown removes them all.
    roots_.push_back(testing_support::MakeTempFolder("orca-registry"));
    return roots_.back();
}

CountedString::CountedString(std::u16string text) : text_(std::move(text)) {
    // Length and MaximumLength are byte counts: two per UTF-16 unit, with no terminating null.
    // Buffer points into text_, which is why copying is deleted.
    string_.Length = static_cast<USHORT>(text_.size() * 2);
    string_.MaximumLength = static_cast<USHORT>(text_.size() * 2);
    string_.Buffer = text_.data();
}

NTSTATUS OpenKernelKey(const std::u16string& path, HANDLE* handle, HANDLE root) {
    CountedString name(path);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_CASE_INSENSITIVE is set here, so case-folding tests in the kernel view rely on these
    // helpers passing it.
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               root, nullptr);
    return ZwOpenKey(handle, KEY_READ, &attributes);
}

NTSTATUS CreateKernelKey(const std::u16string& path, HANDLE* handle, ULONG* disposition,
                         HANDLE root) {
    CountedString name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               root, nullptr);
    return ZwCreateKey(handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       disposition);
}

NTSTATUS SetKernelValue(HANDLE key, const std::u16string& name, ULONG type,
                        const std::vector<std::uint8_t>& data) {
    CountedString valueName(name);
    return ZwSetValueKey(key, valueName.get(), 0, type, const_cast<std::uint8_t*>(data.data()),
                         static_cast<ULONG>(data.size()));
}

NTSTATUS QueryKernelValue(HANDLE key, const std::u16string& name, ULONG* type,
                          std::vector<std::uint8_t>* data) {
    CountedString valueName(name);
    ULONG needed = 0;
    // The first call has no buffer and only learns the needed size. Any status other than
    // STATUS_BUFFER_TOO_SMALL, such as a missing value, is returned unchanged and leaves type and
    // data untouched.
    NTSTATUS status =
        ZwQueryValueKey(key, valueName.get(), KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    std::vector<std::uint8_t> buffer(needed);
    status = ZwQueryValueKey(key, valueName.get(), KeyValuePartialInformation, buffer.data(),
                             needed, &needed);
    if (NT_SUCCESS(status)) {
        KEY_VALUE_PARTIAL_INFORMATION header;
        // The header is copied out with memcpy rather than read through a cast on the byte buffer.
        // The data starts at the offset of the Data field.
        std::memcpy(&header, buffer.data(), offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        *type = header.Type;
        const std::uint8_t* start = buffer.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        data->assign(start, start + header.DataLength);
    }
    return status;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> DwordBytes(std::uint32_t value) {
    // The value is split low byte first, so 0x01020304 gives 04 03 02 01.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text) {
    // Each UTF-16 unit is stored low byte first. No terminating null is added; callers append one
    // to the text when they need it.
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

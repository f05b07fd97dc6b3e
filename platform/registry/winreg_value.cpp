// Values and enumeration in the Win32 view. String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is
// UTF-8 on this side and UTF-16 in the store; every byte given is converted, terminators included.
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/key_tree.h"
#include "platform/registry/text.h"
#include "platform/registry/win32_keys.h"
#include "platform/registry/winreg.h"

using namespace registry::detail;

namespace {

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Turns caller bytes into the store's form. Strings go from UTF-8 to UTF-16 to little-endian
// bytes; other types are copied as given. For example, REG_SZ "ab\0" (3 bytes) becomes the 6 bytes
// 61 00 62 00 00 00.
std::vector<std::uint8_t> StoredData(DWORD type, const BYTE* data, DWORD size) {
    // Zero size returns before data is read, so a null data pointer with cbData 0 is accepted.
    if (size == 0) {
        return {};
    }
    if (!IsStringType(type)) {
        return std::vector<std::uint8_t>(data, data + size);
    }
    return Utf16ToBytes(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
}

// Reverses StoredData: string data is read back as UTF-16 and handed over as UTF-8. The size
// reported is therefore the UTF-8 byte count, not the stored one.
std::vector<std::uint8_t> CallerData(const ValueRecord& value) {
    if (!IsStringType(value.type)) {
        return value.data;
    }
    // BytesToUtf16 drops an odd last byte before the text is converted.
    std::string text = Utf16ToUtf8(BytesToUtf16(value.data.data(), value.data.size()));
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Hands `bytes` to a caller's buffer: `data` null asks only for the size.
LONG CopyData(const std::vector<std::uint8_t>& bytes, BYTE* data, DWORD* cbData) {
    // The callers refuse data without cbData, so in this case nothing was asked for.
    if (cbData == nullptr) {
        return ERROR_SUCCESS;
    }
    const auto needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *cbData = needed;
        return ERROR_SUCCESS;
    }
    // For example, a 10-byte value with *cbData of 8 gives ERROR_MORE_DATA and sets *cbData to 10;
    // the buffer is left untouched.
    if (*cbData < needed) {
        *cbData = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) {
        std::memcpy(data, bytes.data(), needed);
    }
    *cbData = needed;
    return ERROR_SUCCESS;
}

// Hands a name to a caller's buffer of `*cchName` characters with room for the terminating zero.
LONG CopyName(const std::string& text, char* name, DWORD* cchName) {
    // On entry *cchName counts the terminator, so a 5-character name needs at least 6. On failure
    // *cchName is left as it was.
    if (text.size() + 1 > *cchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    *cchName = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// Looks up the key of a value call and checks that it was opened with `needed` access.
LONG ValueKey(HKEY hKey, ACCESS_MASK needed, Win32Key* key) {
    LONG error = LookupHkey(hKey, key);
    // Every requested right must be present. Predefined keys carry KEY_ALL_ACCESS, so they always
    // pass.
    if (error == ERROR_SUCCESS && (key->access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    return error;
}

Name ValueName(const char* valueName) {
    // A null name becomes empty, so a null name and an empty name both mean the default value.
    return MakeName(valueName == nullptr ? std::u16string() : Utf8ToUtf16(valueName));
}

}  // namespace

LONG RegSetValueEx(HKEY hKey, const char* valueName, DWORD /*reserved*/, DWORD type,
                   const BYTE* data, DWORD cbData) {
    // A null data pointer is allowed only with zero size, which stores an empty value.
    if (data == nullptr && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key key{};
    LONG error = ValueKey(hKey, KEY_SET_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const Name name = ValueName(valueName);
    // The name and data are prepared outside the transaction; only the write itself runs inside
    // it.
    const std::vector<std::uint8_t> stored = StoredData(type, data, cbData);
    return Win32Error(WriteTransaction(key.epoch, [&](Transaction& transaction) {
        KeyId id = 0;
        NTSTATUS status = KeyIdOf(transaction.db, key, &id);
        return NT_SUCCESS(status)
                   ? WriteValue(transaction.db, id, name, type, stored.data(), stored.size())
                   : status;
    }));
}

LONG RegQueryValueEx(HKEY hKey, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* cbData) {
    // reserved must be null, and a data buffer needs cbData to tell its size and report how much
    // was copied.
    if (reserved != nullptr || (data != nullptr && cbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key key{};
    LONG error = ValueKey(hKey, KEY_QUERY_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const Name name = ValueName(valueName);
    ValueRecord value;
    NTSTATUS status = ReadTransaction(key.epoch, [&](Transaction& transaction) {
        KeyId id = 0;
        NTSTATUS found = KeyIdOf(transaction.db, key, &id);
        return NT_SUCCESS(found) ? ReadValue(transaction.db, id, name, &value) : found;
    });
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    // type is filled in before CopyData runs, so it is set even when the buffer turns out too
    // small.
    if (type != nullptr) {
        *type = value.type;
    }
    return CopyData(CallerData(value), data, cbData);
}

LONG RegDeleteValue(HKEY hKey, const char* valueName) {
    // Deleting a value needs KEY_SET_VALUE, the same right as setting one.
    Win32Key key{};
    LONG error = ValueKey(hKey, KEY_SET_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const Name name = ValueName(valueName);
    return Win32Error(WriteTransaction(key.epoch, [&](Transaction& transaction) {
        KeyId id = 0;
        NTSTATUS status = KeyIdOf(transaction.db, key, &id);
        return NT_SUCCESS(status) ? DeleteValue(transaction.db, id, name) : status;
    }));
}

LONG RegEnumKeyEx(HKEY hKey, DWORD index, char* name, DWORD* cchName, DWORD* reserved,
                  char* keyClass, DWORD* cchClass, FILETIME* lastWriteTime) {
    // Unlike data in the value calls, name and cchName are required here. A class buffer needs its
    // length.
    if (name == nullptr || cchName == nullptr || reserved != nullptr ||
        (keyClass != nullptr && cchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key key{};
    LONG error = ValueKey(hKey, KEY_ENUMERATE_SUB_KEYS, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    SubkeyRecord subkey{};
    NTSTATUS status = ReadTransaction(key.epoch, [&](Transaction& transaction) {
        KeyId id = 0;
        NTSTATUS found = KeyIdOf(transaction.db, key, &id);
        return NT_SUCCESS(found) ? SubkeyAt(transaction.db, id, index, &subkey) : found;
    });
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    // A name that does not fit returns ERROR_MORE_DATA and leaves *cchName unchanged.
    error = CopyName(subkey.name, name, cchName);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Keys carry no class.
    if (cchClass != nullptr) {
        // A zero-length class buffer gets no terminator written.
        if (keyClass != nullptr && *cchClass > 0) {
            keyClass[0] = '\0';
        }
        *cchClass = 0;
    }
    if (lastWriteTime != nullptr) {
        // lastWrite is split into the two 32-bit halves of a FILETIME, low half first.
        const auto time = static_cast<std::uint64_t>(subkey.lastWrite);
        *lastWriteTime = FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY hKey, DWORD index, char* valueName, DWORD* cchValueName, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* cbData) {
    if (valueName == nullptr || cchValueName == nullptr || reserved != nullptr ||
        (data != nullptr && cbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key key{};
    LONG error = ValueKey(hKey, KEY_QUERY_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    ValueRecord value;
    NTSTATUS status = ReadTransaction(key.epoch, [&](Transaction& transaction) {
        KeyId id = 0;
        NTSTATUS found = KeyIdOf(transaction.db, key, &id);
        return NT_SUCCESS(found) ? ValueAt(transaction.db, id, index, &value) : found;
    });
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    // The name is copied first, so a short name buffer fails the call before any data is copied.
    error = CopyName(value.name, valueName, cchValueName);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    // String values come back in UTF-8 here too, sized by CallerData.
    return CopyData(CallerData(value), data, cbData);
}

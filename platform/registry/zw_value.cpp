// ZwQueryValueKey, ZwSetValueKey, ZwDeleteValueKey.
#include <cstring>
#include <limits>

#include "platform/registry/kernel_keys.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/zw.h"

using namespace registry::detail;

namespace {

// This is 12 bytes (TitleIndex, Type, DataLength), not sizeof(KEY_VALUE_PARTIAL_INFORMATION),
// which is 16. That way the padded one-byte Data array is not counted in the sizes reported.
constexpr ULONG kPartialHeaderSize = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);

// The key and value name of a value call.
NTSTATUS ValueArguments(HANDLE keyHandle, const UNICODE_STRING* valueName, OpenKey* key,
                        Name* name) {
    // The name string is checked before the handle, so a bad name reports its own error even when
    // the handle is bad too. `*name` is set only when the handle lookup succeeds.
    std::u16string_view text;
    NTSTATUS status = StringArgument(valueName, &text);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = LookupKernelKey(keyHandle, key);
    if (NT_SUCCESS(status)) {
        *name = MakeName(text);
    }
    return status;
}

}  // namespace

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                         PVOID keyValueInformation, ULONG length, ULONG* resultLength) {
    if (NTSTATUS level = CheckPassiveLevel("ZwQueryValueKey"); !NT_SUCCESS(level)) {
        return level;
    }
    // A null buffer is allowed only with zero length. That is a size probe, and it ends with
    // STATUS_BUFFER_TOO_SMALL and the needed size.
    if (resultLength == nullptr || keyValueInformationClass != KeyValuePartialInformation ||
        (keyValueInformation == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenKey key{};
    Name name;
    NTSTATUS status = ValueArguments(keyHandle, valueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ValueRecord value;
    status = ReadTransaction(key.epoch, [&](Transaction& transaction) {
        return ReadValue(transaction.db, key.id, name, &value);
    });
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This keeps header plus data within a ULONG. A value of 0xFFFFFFF4 bytes plus the 12-byte
    // header would otherwise wrap `*resultLength` to 0.
    if (value.data.size() > std::numeric_limits<ULONG>::max() - kPartialHeaderSize) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const auto dataLength = static_cast<ULONG>(value.data.size());
    *resultLength = kPartialHeaderSize + dataLength;
    if (length < kPartialHeaderSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // TitleIndex is always answered as 0.
    const ULONG header[3] = {0, value.type, dataLength};
    static_assert(sizeof(header) == kPartialHeaderSize);
    auto* out = static_cast<std::uint8_t*>(keyValueInformation);
    std::memcpy(out, header, sizeof(header));
    // With an 8-byte value and `length` 12, the header is written and the call returns
    // STATUS_BUFFER_OVERFLOW. The caller then retries with the 20 bytes it was told.
    if (length < *resultLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // This skips the copy for empty data, where data() may be null.
    if (dataLength != 0) {
        std::memcpy(out + kPartialHeaderSize, value.data.data(), dataLength);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, UNICODE_STRING* valueName, ULONG /*titleIndex*/,
                       ULONG type, PVOID data, ULONG dataSize) {
    if (NTSTATUS level = CheckPassiveLevel("ZwSetValueKey"); !NT_SUCCESS(level)) {
        return level;
    }
    // A null buffer is accepted only for zero-length data, which stores an empty value.
    if (data == nullptr && dataSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenKey key{};
    Name name;
    NTSTATUS status = ValueArguments(keyHandle, valueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Each set is its own write transaction in the handle's epoch, so a failed write leaves the
    // value as it was.
    return WriteTransaction(key.epoch, [&](Transaction& transaction) {
        return WriteValue(transaction.db, key.id, name, type, data, dataSize);
    });
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, UNICODE_STRING* valueName) {
    if (NTSTATUS level = CheckPassiveLevel("ZwDeleteValueKey"); !NT_SUCCESS(level)) {
        return level;
    }
    OpenKey key{};
    Name name;
    NTSTATUS status = ValueArguments(keyHandle, valueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return WriteTransaction(key.epoch, [&](Transaction& transaction) {
        return DeleteValue(transaction.db, key.id, name);
    });
}

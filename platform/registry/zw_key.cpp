// ZwCreateKey, ZwOpenKey, ZwDeleteKey.
#include "platform/registry/kernel_keys.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/zw.h"

using namespace registry::detail;

// Only the last name of the path is created, inside one write transaction; `titleIndex` and
// `keyClass` are ignored. With no names at all, the call opens the start key itself and reports it
// as an existing key.
NTSTATUS ZwCreateKey(HANDLE* keyHandle, ACCESS_MASK desiredAccess,
                     OBJECT_ATTRIBUTES* objectAttributes, ULONG /*titleIndex*/,
                     UNICODE_STRING* /*keyClass*/, ULONG createOptions, ULONG* disposition) {
    if (NTSTATUS level = CheckPassiveLevel("ZwCreateKey"); !NT_SUCCESS(level)) {
        return level;
    }
    // REG_OPTION_VOLATILE is the only option accepted. Any other bit fails the call before the
    // name is resolved.
    if (keyHandle == nullptr || (createOptions & ~REG_OPTION_VOLATILE) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyTarget target;
    NTSTATUS status = ResolveObjectName(objectAttributes, &target);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Like the platform, only the last key of the path is made: its parent must exist.
    const bool hasName = !target.names.empty();
    // The last name is split off so that FindPath walks only as far as the parent. For example,
    // "A\B\C" looks up "A\B" and then creates or opens "C" beneath it.
    const Name last = hasName ? MakeName(target.names.back()) : Name{};
    if (hasName) {
        target.names.pop_back();
    }
    KeyId key = 0;
    bool created = false;
    Epoch epoch = kAnyEpoch;
    status = WriteTransaction(target.epoch, [&](Transaction& transaction) {
        // The transaction's epoch is kept so that the handle is made in the epoch in which the key
        // was found or created.
        epoch = transaction.epoch;
        KeyId parent = 0;
        NTSTATUS found = FindPath(transaction.db, target.start, target.names, &parent);
        if (!NT_SUCCESS(found) || !hasName) {
            key = parent;
            return found;
        }
        return CreateSubkey(transaction.db, parent, last, &key, &created);
    });
    if (NT_SUCCESS(status)) {
        // The handle is made only after WriteTransaction succeeds. `*disposition` is written only
        // when that handle was made.
        status = NewKernelHandle(key, desiredAccess, epoch, keyHandle);
    }
    if (NT_SUCCESS(status) && disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return status;
}

NTSTATUS ZwOpenKey(HANDLE* keyHandle, ACCESS_MASK desiredAccess,
                   OBJECT_ATTRIBUTES* objectAttributes) {
    if (NTSTATUS level = CheckPassiveLevel("ZwOpenKey"); !NT_SUCCESS(level)) {
        return level;
    }
    if (keyHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyTarget target;
    NTSTATUS status = ResolveObjectName(objectAttributes, &target);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeyId key = 0;
    Epoch epoch = kAnyEpoch;
    // A read transaction is used, so nothing is created. A missing name fails with FindPath's
    // status.
    status = ReadTransaction(target.epoch, [&](Transaction& transaction) {
        epoch = transaction.epoch;
        return FindPath(transaction.db, target.start, target.names, &key);
    });
    return NT_SUCCESS(status) ? NewKernelHandle(key, desiredAccess, epoch, keyHandle) : status;
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle) {
    if (NTSTATUS level = CheckPassiveLevel("ZwDeleteKey"); !NT_SUCCESS(level)) {
        return level;
    }
    OpenKey key{};
    // The handle is resolved before the transaction starts, and the delete runs in the epoch
    // recorded for that handle.
    NTSTATUS status = LookupKernelKey(keyHandle, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return WriteTransaction(
        key.epoch, [&](Transaction& transaction) { return DeleteKey(transaction.db, key.id); });
}

// The keys and values in the database: lookups and changes inside one transaction. Every change
// also counts itself in the change counters of the keys it concerns, in the same transaction, so
// that waiters in any process see it (notify.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"
#include "platform/registry/store.h"
#include "platform/registry/text.h"

namespace registry::detail {

struct ValueRecord {
    std::string name;
    ULONG type;
    std::vector<std::uint8_t> data;
};

struct SubkeyRecord {
    KeyId id;
    std::string name;
    std::int64_t lastWrite;  // 100-ns units since 1601
};

// How often something changed at a key: its own subkeys and values, and those of its whole subtree.
struct ChangeCounters {
    std::int64_t ownNames;
    std::int64_t ownValues;
    std::int64_t treeNames;
    std::int64_t treeValues;
};

// STATUS_KEY_DELETED when the key no longer exists.
NTSTATUS CheckKey(sqlite3* db, KeyId key);

// The subkey `name` of `parent` (STATUS_OBJECT_NAME_NOT_FOUND when missing); `storedName` (may be
// nullptr) receives its name as stored.
NTSTATUS FindSubkey(sqlite3* db, KeyId parent, const Name& name, KeyId* subkey,
                    std::string* storedName = nullptr);
// Follows `path` from `start`; every key on the way must exist.
NTSTATUS FindPath(sqlite3* db, KeyId start, const std::vector<std::u16string>& path, KeyId* key);
// Opens the subkey, creating it when missing.
NTSTATUS CreateSubkey(sqlite3* db, KeyId parent, const Name& name, KeyId* subkey, bool* created);
// Follows `path` from `start`, creating every key that is missing; `created` tells whether the
// last one was new. `canCreate` false turns a needed creation into STATUS_ACCESS_DENIED.
NTSTATUS CreatePath(sqlite3* db, KeyId start, const std::vector<std::u16string>& path,
                    bool canCreate, KeyId* key, bool* created);
// STATUS_CANNOT_DELETE for the machine key and for a key that has subkeys.
NTSTATUS DeleteKey(sqlite3* db, KeyId key);

NTSTATUS ReadValue(sqlite3* db, KeyId key, const Name& name, ValueRecord* value);
NTSTATUS WriteValue(sqlite3* db, KeyId key, const Name& name, ULONG type, const void* data,
                    std::size_t size);
NTSTATUS DeleteValue(sqlite3* db, KeyId key, const Name& name);

// The entry at `index` (subkeys in folded-name order, values in the order first set), or
// STATUS_NO_MORE_ENTRIES.
NTSTATUS SubkeyAt(sqlite3* db, KeyId key, std::uint32_t index, SubkeyRecord* subkey);
NTSTATUS ValueAt(sqlite3* db, KeyId key, std::uint32_t index, ValueRecord* value);

// All subkeys in folded-name order, all values in folded-name order.
NTSTATUS ListSubkeys(sqlite3* db, KeyId key, std::vector<SubkeyRecord>* subkeys);
NTSTATUS ListValues(sqlite3* db, KeyId key, std::vector<ValueRecord>* values);

NTSTATUS ReadCounters(sqlite3* db, KeyId key, ChangeCounters* counters);

}  // namespace registry::detail

/*
 * Reads and changes the key tree held in two SQLite tables. Rows of keys link to a parent and
 * carry the stored name, a folded name, a last-write time and four change counters; rows of
 * key_values hold the values of each key. Every lookup and uniqueness check matches on the folded
 * name, so names that differ only in case are the same entry, while the stored name keeps its
 * case. Every successful change ends in NoteChange, which either writes the counts at once or
 * hands them to the write batch held on the calling thread. None of these functions begins or
 * commits a transaction.
 */
#include "platform/registry/key_tree.h"

#include "platform/registry/change_counts.h"
#include "platform/registry/statement.h"
#include "platform/registry/zw.h"

namespace registry::detail {
namespace {

NTSTATUS Failed(int rc) {
    return StatusFromSqlite(rc);
}

// Counts a change of `key`'s subkeys (names) or values at the key itself and at every key above
// it, and stamps the key's last write time; inside a write batch, when the batch has done.
NTSTATUS NoteChange(sqlite3* db, KeyId key, bool names) {
    const ChangeCounts counts = names ? ChangeCounts{1, 0, 1, 0} : ChangeCounts{0, 1, 0, 1};
    // Inside a write batch on this thread the counts are only collected, and nothing is written to
    // the database here.
    if (PendingChanges* held = ChangesHeldOnThisThread()) {
        held->Add(key, counts);
        return STATUS_SUCCESS;
    }
    return AddChangeCounts(db, key, counts);
}

}  // namespace

NTSTATUS CheckKey(sqlite3* db, KeyId key) {
    // Any id without a row gives STATUS_KEY_DELETED, whether it was deleted or never existed.
    Statement find(db, "SELECT 1 FROM keys WHERE id = ?1");
    int rc = find.Bind(1, key).Step();
    if (rc == SQLITE_ROW) {
        return STATUS_SUCCESS;
    }
    return rc == SQLITE_DONE ? STATUS_KEY_DELETED : Failed(rc);
}

NTSTATUS FindSubkey(sqlite3* db, KeyId parent, const Name& name, KeyId* subkey,
                    std::string* storedName) {
    // Matching on the folded column makes the lookup case-insensitive. Only the first row is read.
    Statement find(db, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
    int rc = find.Bind(1, parent).Bind(2, name.fold).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    *subkey = find.Int(0);
    if (storedName != nullptr) {
        *storedName = find.Text(1);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FindPath(sqlite3* db, KeyId start, const std::vector<std::u16string>& path, KeyId* key) {
    NTSTATUS status = CheckKey(db, start);
    KeyId current = start;
    // The status is checked at the top of the next iteration, so a failed start check or a failed
    // lookup stops the walk, and the last lookup's status is the result. With an empty path, the
    // result is CheckKey of `start`, and `key` becomes `start`.
    for (const std::u16string& component : path) {
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = FindSubkey(db, current, MakeName(component), &current);
    }
    if (NT_SUCCESS(status)) {
        *key = current;
    }
    return status;
}

NTSTATUS CreateSubkey(sqlite3* db, KeyId parent, const Name& name, KeyId* subkey, bool* created) {
    // Any status other than not-found, including success, is returned unchanged with `created`
    // false, so an existing subkey is opened rather than duplicated.
    NTSTATUS status = FindSubkey(db, parent, name, subkey);
    if (status != STATUS_OBJECT_NAME_NOT_FOUND) {
        *created = false;
        return status;
    }
    Statement insert(db,
                     "INSERT INTO keys (parent, name, fold, last_write) VALUES (?1, ?2, ?3, ?4)");
    int rc =
        insert.Bind(1, parent).Bind(2, name.text).Bind(3, name.fold).Bind(4, KeyTimeNow()).Run();
    if (rc != SQLITE_DONE) {
        return Failed(rc);
    }
    *subkey = sqlite3_last_insert_rowid(db);
    *created = true;
    // Creating a key counts as a name change of its parent, not of the new key.
    return NoteChange(db, parent, true);
}

NTSTATUS CreatePath(sqlite3* db, KeyId start, const std::vector<std::u16string>& path,
                    bool canCreate, KeyId* key, bool* created) {
    NTSTATUS status = CheckKey(db, start);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeyId current = start;
    bool last = false;
    for (const std::u16string& component : path) {
        Name name = MakeName(component);
        // On not-found, FindSubkey leaves `current` unchanged, so CreateSubkey below is given the
        // parent key.
        status = FindSubkey(db, current, name, &current);
        // Reset at each step so that `created` reports only the final component. If A exists and B
        // is new, "A\B" gives true; an empty path gives false with `key` equal to `start`.
        last = false;
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            // Without the right to create, a missing key on the path is reported as
            // STATUS_ACCESS_DENIED rather than not-found.
            if (!canCreate) {
                return STATUS_ACCESS_DENIED;
            }
            status = CreateSubkey(db, current, name, &current, &last);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    *key = current;
    *created = last;
    return STATUS_SUCCESS;
}

NTSTATUS DeleteKey(sqlite3* db, KeyId key) {
    Statement find(db, "SELECT parent FROM keys WHERE id = ?1");
    int rc = find.Bind(1, key).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_KEY_DELETED;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    // The parent is read while the row still exists, because it is needed after the delete for the
    // batch and for the change count.
    KeyId parent = find.Int(0);
    find.Reset();
    // This is checked after the existence test, so a missing id reports STATUS_KEY_DELETED first.
    if (key == kMachineRoot) {
        return STATUS_CANNOT_DELETE;
    }
    // Any single subkey refuses the delete, because deletion here never removes more than one key.
    Statement children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    rc = children.Bind(1, key).Step();
    children.Reset();
    if (rc == SQLITE_ROW) {
        return STATUS_CANNOT_DELETE;
    }
    if (rc != SQLITE_DONE) {
        return Failed(rc);
    }
    // The values are removed first; the key's row is removed only if that succeeded, and the first
    // failing step's code is returned.
    Statement values(db, "DELETE FROM key_values WHERE key_id = ?1");
    rc = values.Bind(1, key).Run();
    if (rc == SQLITE_DONE) {
        Statement remove(db, "DELETE FROM keys WHERE id = ?1");
        rc = remove.Bind(1, key).Run();
    }
    if (rc != SQLITE_DONE) {
        return Failed(rc);
    }
    // The batch is told which key went and under which parent, then the parent is counted as
    // having a name change.
    if (PendingChanges* held = ChangesHeldOnThisThread()) {
        held->KeyDeleted(key, parent);
    }
    return NoteChange(db, parent, true);
}

NTSTATUS ReadValue(sqlite3* db, KeyId key, const Name& name, ValueRecord* value) {
    NTSTATUS status = CheckKey(db, key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Statement find(db, "SELECT name, type, data FROM key_values WHERE key_id = ?1 AND fold = ?2");
    int rc = find.Bind(1, key).Bind(2, name.fold).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    *value = ValueRecord{find.Text(0), static_cast<ULONG>(find.Int(1)), find.Blob(2)};
    return STATUS_SUCCESS;
}

NTSTATUS WriteValue(sqlite3* db, KeyId key, const Name& name, ULONG type, const void* data,
                    std::size_t size) {
    NTSTATUS status = CheckKey(db, key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A value set again keeps its place in the enumeration and the name it was first set with.
    Statement upsert(db, R"sql(
        INSERT INTO key_values (key_id, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)
        ON CONFLICT (key_id, fold) DO UPDATE SET type = excluded.type, data = excluded.data)sql");
    int rc = upsert.Bind(1, key)
                 .Bind(2, name.text)
                 .Bind(3, name.fold)
                 .Bind(4, type)
                 .BindBlob(5, data, size)
                 .Run();
    return rc == SQLITE_DONE ? NoteChange(db, key, false) : Failed(rc);
}

NTSTATUS DeleteValue(sqlite3* db, KeyId key, const Name& name) {
    NTSTATUS status = CheckKey(db, key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Statement remove(db, "DELETE FROM key_values WHERE key_id = ?1 AND fold = ?2");
    int rc = remove.Bind(1, key).Bind(2, name.fold).Run();
    if (rc != SQLITE_DONE) {
        return Failed(rc);
    }
    // sqlite3_changes counts the rows of the DELETE just run. Zero means no value of that name
    // existed, so it is reported as not found and counted as no change.
    if (sqlite3_changes(db) == 0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return NoteChange(db, key, false);
}

NTSTATUS SubkeyAt(sqlite3* db, KeyId key, std::uint32_t index, SubkeyRecord* subkey) {
    NTSTATUS status = CheckKey(db, key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Statement find(
        db,
        "SELECT id, name, last_write FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    // Each call reruns the ordered query and skips `index` rows, so enumerating n subkeys takes n
    // queries. With 3 subkeys, index 3 gives STATUS_NO_MORE_ENTRIES.
    int rc = find.Bind(1, key).Bind(2, index).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_NO_MORE_ENTRIES;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    *subkey = SubkeyRecord{find.Int(0), find.Text(1), find.Int(2)};
    return STATUS_SUCCESS;
}

NTSTATUS ValueAt(sqlite3* db, KeyId key, std::uint32_t index, ValueRecord* value) {
    NTSTATUS status = CheckKey(db, key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Values are ordered by rowid, which is the order they were first set, because an update keeps
    // the row. ListValues orders by folded name instead.
    Statement find(db,
                   "SELECT name, type, data FROM key_values WHERE key_id = ?1 ORDER BY rowid LIMIT "
                   "1 OFFSET ?2");
    int rc = find.Bind(1, key).Bind(2, index).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_NO_MORE_ENTRIES;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    *value = ValueRecord{find.Text(0), static_cast<ULONG>(find.Int(1)), find.Blob(2)};
    return STATUS_SUCCESS;
}

// Appends to whatever `subkeys` already holds, with no existence check, so an id without children,
// including a missing key, gives success and appends nothing.
NTSTATUS ListSubkeys(sqlite3* db, KeyId key, std::vector<SubkeyRecord>* subkeys) {
    Statement list(db, "SELECT id, name, last_write FROM keys WHERE parent = ?1 ORDER BY fold");
    list.Bind(1, key);
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        subkeys->push_back(SubkeyRecord{list.Int(0), list.Text(1), list.Int(2)});
    }
    return rc == SQLITE_DONE ? STATUS_SUCCESS : Failed(rc);
}

NTSTATUS ListValues(sqlite3* db, KeyId key, std::vector<ValueRecord>* values) {
    Statement list(db, "SELECT name, type, data FROM key_values WHERE key_id = ?1 ORDER BY fold");
    list.Bind(1, key);
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        values->push_back(ValueRecord{list.Text(0), static_cast<ULONG>(list.Int(1)), list.Blob(2)});
    }
    return rc == SQLITE_DONE ? STATUS_SUCCESS : Failed(rc);
}

// A key that is gone gives STATUS_KEY_DELETED, which is how a change watch learns its key was
// deleted.
NTSTATUS ReadCounters(sqlite3* db, KeyId key, ChangeCounters* counters) {
    Statement find(db,
                   "SELECT own_names, own_values, tree_names, tree_values FROM keys WHERE id = ?1");
    int rc = find.Bind(1, key).Step();
    if (rc == SQLITE_DONE) {
        return STATUS_KEY_DELETED;
    }
    if (rc != SQLITE_ROW) {
        return Failed(rc);
    }
    *counters = ChangeCounters{find.Int(0), find.Int(1), find.Int(2), find.Int(3)};
    return STATUS_SUCCESS;
}

}  // namespace registry::detail

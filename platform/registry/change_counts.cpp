/*
 * Keeps per-key change counters either by updating the store at once or by accumulating them in a
 * PendingChanges batch. Add records each delta in a journal, so TakeBack can reverse the deltas
 * added since the last Keep. Flush writes one combined delta per key. The thread-local pointer
 * tells writers on a thread whether to batch.
 */
#include "platform/registry/change_counts.h"

#include <chrono>

#include "platform/registry/statement.h"

namespace registry::detail {
namespace {

// 1970-01-01 in the units of key times.
constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;

// Each thread has its own batch, so one thread's batch never captures another thread's changes.
thread_local PendingChanges* tHeld = nullptr;

}  // namespace

ChangeCounts& ChangeCounts::operator+=(const ChangeCounts& other) {
    ownNames += other.ownNames;
    ownValues += other.ownValues;
    treeNames += other.treeNames;
    treeValues += other.treeValues;
    return *this;
}

ChangeCounts& ChangeCounts::operator-=(const ChangeCounts& other) {
    ownNames -= other.ownNames;
    ownValues -= other.ownValues;
    treeNames -= other.treeNames;
    treeValues -= other.treeValues;
    return *this;
}

// For example, exactly at the Unix epoch this returns 116444736000000000, and one second later it
// returns 10000000 more.
std::int64_t KeyTimeNow() {
    auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochIn100ns +
           std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100;
}

NTSTATUS AddChangeCounts(sqlite3* db, KeyId key, const ChangeCounts& counts) {
    // The recursive query collects the key and its ancestors up to the key whose parent is 0. Own
    // counts apply only to the key itself, and tree counts to every collected key. The last write
    // time moves only when own counts are nonzero.
    static constexpr const char* kUpdate = R"sql(
        WITH RECURSIVE up(id) AS (
            SELECT ?1 UNION ALL SELECT keys.parent FROM keys JOIN up ON keys.id = up.id WHERE keys.parent <> 0)
        UPDATE keys SET own_names = own_names + CASE WHEN id = ?1 THEN ?3 ELSE 0 END,
                        own_values = own_values + CASE WHEN id = ?1 THEN ?4 ELSE 0 END,
                        tree_names = tree_names + ?5,
                        tree_values = tree_values + ?6,
                        last_write = CASE WHEN id = ?1 AND ?3 + ?4 <> 0 THEN ?2 ELSE last_write END
        WHERE id IN up)sql";
    Statement update(db, kUpdate);
    const int rc = update.Bind(1, key)
                       .Bind(2, KeyTimeNow())
                       .Bind(3, counts.ownNames)
                       .Bind(4, counts.ownValues)
                       .Bind(5, counts.treeNames)
                       .Bind(6, counts.treeValues)
                       .Run();
    return rc == SQLITE_DONE ? STATUS_SUCCESS : StatusFromSqlite(rc);
}

void PendingChanges::Add(KeyId key, const ChangeCounts& counts) {
    // Either may throw; the held counts change only once both have succeeded, so that TakeBack
    // always finds in the journal exactly what was added.
    ChangeCounts& held = counts_[key];
    journal_.emplace_back(key, counts);
    held += counts;
}

// For example, held {2,1,2,1} at key 7 becomes zero at 7, and the parent receives {0,0,2,1}. The
// tree counts keep reaching the ancestors even though the key is gone.
void PendingChanges::KeyDeleted(KeyId key, KeyId parent) {
    auto found = counts_.find(key);
    if (found == counts_.end()) {
        return;
    }
    const ChangeCounts held = found->second;
    ChangeCounts removed;
    removed -= held;
    Add(key, removed);
    Add(parent, ChangeCounts{0, 0, held.treeNames, held.treeValues});
}

void PendingChanges::TakeBack() {
    // Subtracts the journal entries newest first, undoing them in the reverse order they were
    // added.
    for (auto entry = journal_.rbegin(); entry != journal_.rend(); ++entry) {
        counts_[entry->first] -= entry->second;  // the entry exists: Add made it
    }
    journal_.clear();
}

NTSTATUS PendingChanges::Flush(sqlite3* db) {
    for (const auto& [key, counts] : counts_) {
        // Keys whose deltas cancelled to zero cost no database write.
        if (counts.Empty()) {
            continue;
        }
        const NTSTATUS status = AddChangeCounts(db, key, counts);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    Clear();
    return STATUS_SUCCESS;
}

void PendingChanges::Clear() {
    counts_.clear();
    journal_.clear();
}

// Passing nullptr ends batching for this thread; counts already held stay in `pending`.
void HoldChangesOnThisThread(PendingChanges* pending) {
    tHeld = pending;
}

PendingChanges* ChangesHeldOnThisThread() {
    return tHeld;
}

}  // namespace registry::detail

// The change counters of the keys (what waiters compare, notify.cpp): counting a change at a key
// and every key above it, at once or, inside a write batch, once per key when the batch has done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/registry/store.h"

namespace registry::detail {

// Changes to add to a key's counters. `own*` count at the key itself; `tree*` count at the key
// and at every key above it (a change at the key counts in both).
struct ChangeCounts {
    std::int64_t ownNames = 0;
    std::int64_t ownValues = 0;
    std::int64_t treeNames = 0;
    std::int64_t treeValues = 0;

    ChangeCounts& operator+=(const ChangeCounts& other);
    ChangeCounts& operator-=(const ChangeCounts& other);
    bool Empty() const {
        return ownNames == 0 && ownValues == 0 && treeNames == 0 && treeValues == 0;
    }
};

// Now, in the units of key times: 100 ns since 1601-01-01.
std::int64_t KeyTimeNow();

// Adds `counts` to the counters of `key` and of the keys above it, and stamps `key`'s last write
// time when it has changes of its own. A key that no longer exists changes nothing.
NTSTATUS AddChangeCounts(sqlite3* db, KeyId key, const ChangeCounts& counts);

// Counts held back during a write batch. An installer writing thousands of values in a row would
// otherwise rewrite its keys and all keys above them thousands of times; held here, each key is
// written once, before anything in the batch reads the counters and before the batch commits.
// Nobody else sees the batch's changes before then, so waiters see the same counts either way.
class PendingChanges {
  public:
    void Add(KeyId key, const ChangeCounts& counts);
    // `key` was deleted: what it holds counts at the keys above it only, from `parent` up.
    void KeyDeleted(KeyId key, KeyId parent);
    // Keeps what was counted since the last call (a write that succeeded).
    void Keep() { journal_.clear(); }
    // Takes back what was counted since the last Keep (a write undone).
    void TakeBack();
    // Writes every held count; nothing is held after success. On failure the counts stay held,
    // and the caller undoes what was written of them with its transaction.
    NTSTATUS Flush(sqlite3* db);
    void Clear();

  private:
    std::map<KeyId, ChangeCounts> counts_;
    std::vector<std::pair<KeyId, ChangeCounts>> journal_;
};

// While `pending` is set on a thread, changes that thread counts go to it instead of the database.
// nullptr writes them at once again.
void HoldChangesOnThisThread(PendingChanges* pending);
PendingChanges* ChangesHeldOnThisThread();

}  // namespace registry::detail

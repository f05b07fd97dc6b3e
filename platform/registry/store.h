// The one database of the registry: "<system root>/registry.db", shared by every process that uses
// the same system root. Each process keeps one connection, guarded by a mutex, and reopens it when
// the system root changes. Every call runs in one transaction, so a write is kept whole or not at
// all, also when the process dies in the middle of it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/kernel/ntstatus.h"

namespace registry::detail {

using KeyId = std::int64_t;

// The key "\Registry\Machine" (HKEY_LOCAL_MACHINE); every other key lies below it.
constexpr KeyId kMachineRoot = 1;

// Counts the openings of the database in this process. A key handle remembers the epoch it was
// opened in: after the system root changes, the key it names is in another database.
using Epoch = std::uint64_t;
constexpr Epoch kAnyEpoch = 0;

struct Transaction {
    sqlite3* db;
    Epoch epoch;
};

using TransactionBody = std::function<NTSTATUS(Transaction& transaction)>;

// Run `body` in a transaction on the database of the current system root, opening (and on first
// use creating) it as needed. When `epoch` is not kAnyEpoch and the database was reopened since,
// the answer is STATUS_INVALID_HANDLE and the body does not run. A write is committed only when the
// body returns a success status; otherwise nothing of it is kept.
NTSTATUS ReadTransaction(Epoch epoch, const TransactionBody& body);
NTSTATUS WriteTransaction(Epoch epoch, const TransactionBody& body);

// Makes the write transactions this thread runs until EndWriteBatch one transaction: each keeps its
// own all-or-nothing behaviour (a failing one is undone alone), but the whole batch is committed,
// and seen by others, at its end. Meant for installers that write thousands of values in a row;
// other threads of the process wait for the batch to end before they reach the store. Batches on
// one thread nest.
NTSTATUS BeginWriteBatch();
NTSTATUS EndWriteBatch();

// Changes whenever a write has been committed, by this process or any other, since it was last
// taken. Cheap enough to poll every few milliseconds.
struct CommitStamp {
    std::int64_t dataVersion;
    std::uint64_t localCommits;
    friend bool operator==(const CommitStamp&, const CommitStamp&) = default;
};
NTSTATUS TakeCommitStamp(Epoch epoch, CommitStamp* stamp);

// Whether a write could start now on the database of the current system root, found without
// writing anything: STATUS_SUCCESS, or STATUS_MEDIA_WRITE_PROTECTED, STATUS_DEVICE_BUSY (another
// process still holds the write lock after `wait`; `waiting` is called once before that wait),
// STATUS_DISK_FULL (its file system has less room than a command's writes may need), or the
// status of a database that cannot be opened.
NTSTATUS ProbeWrite(std::chrono::milliseconds wait, const std::function<void()>& waiting);

// The last write transaction that failed for the database's sake (read-only, busy, full, damaged,
// input/output error) rather than because its body gave up, or STATUS_SUCCESS; forgotten once
// taken.
NTSTATUS TakeWriteFailure();

// Maps an SQLite result that is not success to the status the registry reports.
NTSTATUS StatusFromSqlite(int rc);

}  // namespace registry::detail

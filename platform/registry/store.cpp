#include "platform/registry/store.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/common/system_root.h"
#include "platform/registry/change_counts.h"
#include "platform/registry/statement.h"
#include "platform/registry/zw.h"

namespace registry::detail {
namespace {

// Another process holds the write lock for at most one short transaction; waiting this long means
// something is wrong, and the call fails rather than hang.
constexpr int kBusyTimeoutMs = 10000;

constexpr int kSchemaVersion = 1;

// The room on the store's file system a command's writes may need: the write-ahead log grows by
// a few pages for every value written until it is folded back into the store.
constexpr std::uintmax_t kRoomForWrites = 1024 * 1024;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    last_write INTEGER NOT NULL DEFAULT 0,
    own_names INTEGER NOT NULL DEFAULT 0,
    own_values INTEGER NOT NULL DEFAULT 0,
    tree_names INTEGER NOT NULL DEFAULT 0,
    tree_values INTEGER NOT NULL DEFAULT 0,
    UNIQUE (parent, fold)
);
CREATE TABLE IF NOT EXISTS key_values (
    key_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE (key_id, fold)
);
)sql";

// The keys every machine has, created with a fresh database. Names are ASCII, so their folded
// form is their upper-case form.
constexpr const char* kSkeleton[][2] = {
    {"SOFTWARE", nullptr},
    {"Classes", "SOFTWARE"},
    {"SYSTEM", nullptr},
    {"CurrentControlSet", "SYSTEM"},
    {"Control", "SYSTEM\\CURRENTCONTROLSET"},
    {"Class", "SYSTEM\\CURRENTCONTROLSET\\CONTROL"},
    {"Enum", "SYSTEM\\CURRENTCONTROLSET"},
    {"Services", "SYSTEM\\CURRENTCONTROLSET"},
};

struct Store {
    // Recursive: a thread inside a write batch runs its transactions while holding it.
    std::recursive_mutex mutex;
    std::thread::id batchOwner;
    int batchDepth = 0;
    sqlite3* db = nullptr;
    std::filesystem::path file;
    dev_t device = 0;
    ino_t inode = 0;
    Epoch epoch = kAnyEpoch;
    // Why the open store can only be read (a read-only root, no space left), or STATUS_SUCCESS.
    NTSTATUS writeBlock = STATUS_SUCCESS;
    // The last write that the store itself refused (not one the caller undid), until taken.
    NTSTATUS writeFailure = STATUS_SUCCESS;
    std::uint64_t localCommits = 0;
    // The change counts the running batch holds back: written before a read inside it and when
    // it ends.
    PendingChanges pending;

    ~Store() { CloseDatabase(db); }
};

Store& TheStore() {
    static Store store;
    return store;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

int FindByFoldedPath(sqlite3* db, const std::string& path, KeyId* id) {
    *id = kMachineRoot;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        Statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        find.Bind(1, *id).Bind(2, std::string_view(path).substr(start, end - start));
        int rc = find.Step();
        if (rc != SQLITE_ROW) {
            return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
        }
        *id = find.Int(0);
        start = end + 1;
    }
    return SQLITE_OK;
}

int Seed(sqlite3* db) {
    Statement root(db, "INSERT INTO keys (id, parent, name, fold) VALUES (?1, 0, '', '')");
    int rc = root.Bind(1, kMachineRoot).Run();
    for (const auto& [name, parentPath] : kSkeleton) {
        if (rc != SQLITE_DONE) {
            break;
        }
        KeyId parent = kMachineRoot;
        if (parentPath != nullptr &&
            (rc = FindByFoldedPath(db, parentPath, &parent)) != SQLITE_OK) {
            break;
        }
        Statement insert(db, "INSERT INTO keys (parent, name, fold) VALUES (?1, ?2, ?3)");
        rc = insert.Bind(1, parent).Bind(2, name).Bind(3, Upper(name)).Run();
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::int64_t SchemaVersion(sqlite3* db, int* rc) {
    Statement version(db, "PRAGMA user_version");
    *rc = version.Step();
    return *rc == SQLITE_ROW ? version.Int(0) : -1;
}

// Creates the tables and the skeleton the first time; a second process that races us finds the
// version already set inside its own write transaction. A store that is already prepared is only
// read here, so that a reader neither needs write access nor waits behind another process's writer.
int PrepareSchema(sqlite3* db) {
    int rc = SQLITE_OK;
    std::int64_t current = SchemaVersion(db, &rc);
    if (rc != SQLITE_ROW) {
        return rc;
    }
    if (current == kSchemaVersion) {
        return SQLITE_OK;
    }
    if (current != 0) {
        // Made by something else: never rewrite a store we do not understand.
        return SQLITE_NOTADB;
    }
    rc = Execute(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return rc;
    }
    current = SchemaVersion(db, &rc);
    if (rc == SQLITE_ROW && current == 0) {
        rc = Execute(db, kSchema);
        if (rc == SQLITE_OK) {
            rc = Seed(db);
        }
        if (rc == SQLITE_OK) {
            rc = Execute(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
    } else if (rc == SQLITE_ROW) {
        rc = current == kSchemaVersion ? SQLITE_OK : SQLITE_NOTADB;
    }
    if (rc == SQLITE_OK) {
        rc = Execute(db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
        Execute(db, "ROLLBACK");
    }
    return rc;
}

// Damaged pages are found before anything is written into them; the store is small enough for the
// quick check to cost a few milliseconds.
int CheckIntegrity(sqlite3* db) {
    Statement check(db, "PRAGMA quick_check(1)");
    const int rc = check.Step();
    if (rc != SQLITE_ROW) {
        return rc;
    }
    return check.Text(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

// A failure of the file system behind an SQLite error: no space left is named as such.
NTSTATUS StatusOf(sqlite3* db, int rc) {
    const int primary = rc & 0xFF;
    if (db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
        sqlite3_system_errno(db) == ENOSPC) {
        return STATUS_DISK_FULL;
    }
    return StatusFromSqlite(rc);
}

bool IsStoreFailure(NTSTATUS status) {
    return status == STATUS_MEDIA_WRITE_PROTECTED || status == STATUS_DEVICE_BUSY ||
           status == STATUS_DISK_FULL || status == STATUS_REGISTRY_IO_FAILED ||
           status == STATUS_REGISTRY_CORRUPT;
}

int Configure(sqlite3* db) {
    int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // A store made by something else is refused before anything of it is changed.
    const std::int64_t version = SchemaVersion(db, &rc);
    if (rc != SQLITE_ROW) {
        return rc;
    }
    if (version != 0 && version != kSchemaVersion) {
        return SQLITE_NOTADB;
    }
    rc = CheckIntegrity(db);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // Asking for the mode only reads; switching it (a fresh store) writes.
    for (const char* pragma : {"PRAGMA journal_mode", "PRAGMA journal_mode = WAL"}) {
        Statement journal(db, pragma);
        rc = journal.Step();
        if (rc != SQLITE_ROW) {
            return rc;
        }
        if (journal.Text(0) == "wal") {
            break;
        }
        if (pragma[std::strlen(pragma) - 1] == 'L') {
            return SQLITE_CANTOPEN;
        }
    }
    // In WAL mode NORMAL keeps every committed transaction whole across a crash of the process.
    rc = Execute(db, "PRAGMA synchronous = NORMAL");
    return rc == SQLITE_OK ? PrepareSchema(db) : rc;
}

// Why a store that failed to open for writing should be opened for reading only, or
// STATUS_SUCCESS when it should not: we may not write it or its folder (a read-only system root),
// or its file system has no space left for the files a writer needs beside it.
NTSTATUS ReadOnlyReason(sqlite3* db, int rc, const std::filesystem::path& file, bool exists) {
    const int primary = rc & 0xFF;
    if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR &&
        primary != SQLITE_PERM && primary != SQLITE_FULL) {
        return STATUS_SUCCESS;
    }
    const bool writable = ::access(file.parent_path().c_str(), W_OK) == 0 &&
                          (!exists || ::access(file.c_str(), W_OK) == 0);
    if (!writable) {
        return STATUS_MEDIA_WRITE_PROTECTED;
    }
    return StatusOf(db, rc) == STATUS_DISK_FULL ? STATUS_DISK_FULL : STATUS_SUCCESS;
}

// A store in a folder we may not write can still be read: opened as an unchanging file, since no
// one else can change it there either.
int OpenReadOnly(const std::filesystem::path& file, sqlite3** db) {
    std::string uri = "file:";
    for (unsigned char c : file.string()) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    uri += "?immutable=1";
    int rc = sqlite3_open_v2(uri.c_str(), db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        return rc;
    }
    const std::int64_t version = SchemaVersion(*db, &rc);
    if (rc != SQLITE_ROW) {
        return rc;
    }
    return version == kSchemaVersion ? CheckIntegrity(*db) : SQLITE_NOTADB;
}

// Opens the database of the current system root, unless the one open is still it (the same path
// and the same file: a root removed and made again at the same place gets a new file).
NTSTATUS OpenLocked(Store& store) {
    std::filesystem::path file;
    try {
        file = platform::SystemRoot() / "registry.db";
    } catch (const std::exception&) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    struct stat info {};
    bool exists = ::stat(file.c_str(), &info) == 0;
    if (store.db != nullptr && exists && file == store.file && info.st_dev == store.device &&
        info.st_ino == store.inode) {
        return STATUS_SUCCESS;
    }
    CloseDatabase(store.db);
    store.db = nullptr;

    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        rc = Configure(db);
    }
    NTSTATUS failure = rc == SQLITE_OK ? STATUS_SUCCESS : StatusOf(db, rc);
    NTSTATUS readOnly = rc == SQLITE_OK ? STATUS_SUCCESS : ReadOnlyReason(db, rc, file, exists);
    if (!NT_SUCCESS(readOnly)) {
        CloseDatabase(db);
        db = nullptr;
        if (exists) {
            rc = OpenReadOnly(file, &db);
            failure = rc == SQLITE_OK ? STATUS_SUCCESS : StatusFromSqlite(rc);
        } else {
            failure = readOnly;
        }
    }
    if (NT_SUCCESS(failure) && ::stat(file.c_str(), &info) != 0) {
        failure = STATUS_REGISTRY_IO_FAILED;
    }
    if (!NT_SUCCESS(failure)) {
        CloseDatabase(db);
        return failure;
    }
    if (sqlite3_db_readonly(db, "main") == 1 && NT_SUCCESS(readOnly)) {
        readOnly = STATUS_MEDIA_WRITE_PROTECTED;  // SQLite fell back to reading a protected file
    }
    store.writeBlock = readOnly;
    store.db = db;
    store.file = file;
    store.device = info.st_dev;
    store.inode = info.st_ino;
    ++store.epoch;
    return STATUS_SUCCESS;
}

// Runs one of the few fixed statements of a batch from the kept ones instead of parsing it each
// time: a batch runs thousands of savepoints.
int RunFixed(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    const int rc = statement.Run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Inside a write batch a transaction is a savepoint of the batch's transaction. A read first
// writes the change counts the batch holds back, so that it sees them.
NTSTATUS RunInBatch(Store& store, Epoch epoch, const TransactionBody& body, bool write) {
    if (epoch != kAnyEpoch && epoch != store.epoch) {
        return STATUS_INVALID_HANDLE;
    }
    int rc = RunFixed(store.db, "SAVEPOINT body");
    if (rc != SQLITE_OK) {
        return StatusFromSqlite(rc);
    }
    Transaction transaction{store.db, store.epoch};
    NTSTATUS status;
    try {
        status = write ? STATUS_SUCCESS : store.pending.Flush(store.db);
        if (NT_SUCCESS(status)) {
            status = body(transaction);
        }
    } catch (const std::exception&) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        store.pending.Keep();
    } else {
        store.pending.TakeBack();
        RunFixed(store.db, "ROLLBACK TO body");
    }
    RunFixed(store.db, "RELEASE body");
    return status;
}

NTSTATUS RunTransactionLocked(Store& store, Epoch epoch, const TransactionBody& body, bool write) {
    if (store.batchDepth > 0) {
        return RunInBatch(store, epoch, body, write);
    }
    NTSTATUS status = OpenLocked(store);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (epoch != kAnyEpoch && epoch != store.epoch) {
        return STATUS_INVALID_HANDLE;
    }
    if (write && !NT_SUCCESS(store.writeBlock)) {
        return store.writeBlock;
    }
    int rc = Execute(store.db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK) {
        return StatusOf(store.db, rc);
    }
    Transaction transaction{store.db, store.epoch};
    try {
        status = body(transaction);
    } catch (const std::exception&) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (write && !NT_SUCCESS(status)) {
        Execute(store.db, "ROLLBACK");
        return status;
    }
    rc = Execute(store.db, "COMMIT");
    if (rc != SQLITE_OK) {
        const NTSTATUS failure = StatusOf(store.db, rc);
        Execute(store.db, "ROLLBACK");
        return failure;
    }
    if (write) {
        ++store.localCommits;
    }
    return status;
}

void NoteWriteFailure(Store& store, NTSTATUS status) {
    if (IsStoreFailure(status)) {
        store.writeFailure = status;
    }
}

// A body maps the errors of its statements without the file system's reason: a statement that
// spilled pages to a full disk is named as such too.
NTSTATUS WithDiskReason(const Store& store, NTSTATUS status) {
    if (status == STATUS_REGISTRY_IO_FAILED && store.db != nullptr &&
        sqlite3_system_errno(store.db) == ENOSPC) {
        return STATUS_DISK_FULL;
    }
    return status;
}

NTSTATUS RunTransaction(Epoch epoch, const TransactionBody& body, bool write) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const NTSTATUS status = WithDiskReason(store, RunTransactionLocked(store, epoch, body, write));
    if (write) {
        NoteWriteFailure(store, status);
    }
    return status;
}

}  // namespace

NTSTATUS ReadTransaction(Epoch epoch, const TransactionBody& body) {
    return RunTransaction(epoch, body, false);
}

NTSTATUS WriteTransaction(Epoch epoch, const TransactionBody& body) {
    return RunTransaction(epoch, body, true);
}

NTSTATUS BeginWriteBatch() {
    Store& store = TheStore();
    store.mutex.lock();
    if (store.batchDepth > 0) {
        ++store.batchDepth;  // the mutex stays held once per level
        return STATUS_SUCCESS;
    }
    NTSTATUS status = OpenLocked(store);
    if (NT_SUCCESS(status)) {
        status = store.writeBlock;
    }
    if (NT_SUCCESS(status)) {
        const int rc = Execute(store.db, "BEGIN IMMEDIATE");
        status = rc == SQLITE_OK ? STATUS_SUCCESS : StatusOf(store.db, rc);
    }
    if (!NT_SUCCESS(status)) {
        NoteWriteFailure(store, status);
        store.mutex.unlock();
        return status;
    }
    store.batchOwner = std::this_thread::get_id();
    store.batchDepth = 1;
    HoldChangesOnThisThread(&store.pending);
    return STATUS_SUCCESS;
}

NTSTATUS EndWriteBatch() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.batchDepth == 0 || store.batchOwner != std::this_thread::get_id()) {
        return STATUS_INVALID_PARAMETER;
    }
    store.mutex.unlock();  // the level taken by the matching begin
    if (--store.batchDepth > 0) {
        return STATUS_SUCCESS;
    }
    store.batchOwner = {};
    HoldChangesOnThisThread(nullptr);
    NTSTATUS counted;
    try {
        counted = store.pending.Flush(store.db);
    } catch (const std::exception&) {
        counted = STATUS_INSUFFICIENT_RESOURCES;
    }
    store.pending.Clear();
    const int rc = NT_SUCCESS(counted) ? Execute(store.db, "COMMIT") : SQLITE_OK;
    if (!NT_SUCCESS(counted) || rc != SQLITE_OK) {
        const NTSTATUS failure =
            NT_SUCCESS(counted) ? StatusOf(store.db, rc) : WithDiskReason(store, counted);
        Execute(store.db, "ROLLBACK");
        NoteWriteFailure(store, failure);
        return failure;
    }
    ++store.localCommits;
    return STATUS_SUCCESS;
}

NTSTATUS ProbeWrite(std::chrono::milliseconds wait, const std::function<void()>& waiting) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.batchDepth > 0) {
        return STATUS_SUCCESS;  // this thread's batch holds the write lock
    }
    const NTSTATUS status = OpenLocked(store);
    if (!NT_SUCCESS(status) || !NT_SUCCESS(store.writeBlock)) {
        return NT_SUCCESS(status) ? store.writeBlock : status;
    }
    sqlite3_busy_timeout(store.db, 0);
    int rc = Execute(store.db, "BEGIN IMMEDIATE");
    if ((rc & 0xFF) == SQLITE_BUSY) {
        if (waiting) {
            waiting();
        }
        sqlite3_busy_timeout(store.db, static_cast<int>(wait.count()));
        rc = Execute(store.db, "BEGIN IMMEDIATE");
    }
    sqlite3_busy_timeout(store.db, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
        return StatusOf(store.db, rc);
    }
    Execute(store.db, "ROLLBACK");
    // The superuser may also fill the blocks the file system keeps back for it.
    struct statvfs room {};
    if (::statvfs(store.file.parent_path().c_str(), &room) == 0) {
        const std::uintmax_t blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
        if (blocks * room.f_frsize < kRoomForWrites) {
            return STATUS_DISK_FULL;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS TakeWriteFailure() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return std::exchange(store.writeFailure, STATUS_SUCCESS);
}

NTSTATUS TakeCommitStamp(Epoch epoch, CommitStamp* stamp) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    NTSTATUS status = OpenLocked(store);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (epoch != kAnyEpoch && epoch != store.epoch) {
        return STATUS_INVALID_HANDLE;
    }
    Statement version(store.db, "PRAGMA data_version");
    int rc = version.Step();
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc);
    }
    *stamp = CommitStamp{version.Int(0), store.localCommits};
    return STATUS_SUCCESS;
}

NTSTATUS StatusFromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_NOMEM:
        case SQLITE_TOOBIG:
            return STATUS_INSUFFICIENT_RESOURCES;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return STATUS_REGISTRY_CORRUPT;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return STATUS_MEDIA_WRITE_PROTECTED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return STATUS_DEVICE_BUSY;
        case SQLITE_FULL:
            return STATUS_DISK_FULL;
        default:
            return STATUS_REGISTRY_IO_FAILED;
    }
}

}  // namespace registry::detail

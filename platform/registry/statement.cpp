/*
 * Wraps one prepared SQLite statement and reuses it. The constructor takes an idle statement kept
 * for the same connection and SQL text, and prepares a new one only when none is kept. The
 * destructor resets the statement, clears its bindings and puts it back in the pool. One mutex
 * guards the pool for all connections. CloseDatabase finalises a connection's kept statements
 * before it closes the connection. Errors stick: once error_ is set, each later bind does nothing
 * and Step returns that error.
 */
#include "platform/registry/statement.h"

#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace registry::detail {
namespace {

// Prepared statements not in use, per connection and SQL text (the text, not its address: a
// caller's SQL need not be a literal).
struct KeptStatements {
    std::mutex mutex;
    // A key holds several idle statements when several Statements with the same SQL were alive at
    // once.
    std::map<std::pair<sqlite3*, std::string>, std::vector<sqlite3_stmt*>> idle;
};

// Never destroyed: the store closes its connection from a static destructor at exit.
KeptStatements& Kept() {
    static auto* kept = new KeptStatements;
    return *kept;
}

sqlite3_stmt* TakeKept(sqlite3* db, const char* sql) {
    KeptStatements& kept = Kept();
    std::lock_guard lock(kept.mutex);
    auto found = kept.idle.find({db, sql});
    if (found == kept.idle.end() || found->second.empty()) {
        return nullptr;
    }
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    return statement;
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db), sql_(sql) {
    statement_ = TakeKept(db, sql);
    if (statement_ != nullptr) {
        return;
    }
    // A length of -1 reads the SQL up to its terminating NUL. On failure, error_ keeps the code,
    // and binds and Step never touch the statement.
    error_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    // SQL that is empty or only a comment prepares to null with SQLITE_OK; the statement is marked
    // as misused so that Step never runs a null statement.
    if (error_ == SQLITE_OK && statement_ == nullptr) {
        error_ = SQLITE_MISUSE;
    }
}

Statement::~Statement() {
    if (statement_ == nullptr) {
        return;
    }
    // The next user must start with no row in progress and no parameter values left from this use.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    KeptStatements& kept = Kept();
    std::lock_guard lock(kept.mutex);
    // Copying the SQL text or adding a map node can throw; the statement is then finalised instead
    // of being lost, and the exception never leaves the destructor.
    try {
        kept.idle[{db_, sql_}].push_back(statement_);
    } catch (const std::exception&) {
        sqlite3_finalize(statement_);
    }
}

void CloseDatabase(sqlite3* db) {
    if (db == nullptr) {
        return;
    }
    {
        KeptStatements& kept = Kept();
        std::lock_guard lock(kept.mutex);
        for (auto entry = kept.idle.begin(); entry != kept.idle.end();) {
            if (entry->first.first != db) {
                ++entry;
                continue;
            }
            for (sqlite3_stmt* statement : entry->second) {
                sqlite3_finalize(statement);
            }
            entry = kept.idle.erase(entry);
        }
    }
    // sqlite3_close refuses to close a connection that still has unfinalised statements, so the
    // kept ones are finalised first.
    sqlite3_close(db);
}

Statement& Statement::Bind(int index, std::int64_t value) {
    if (error_ == SQLITE_OK) {
        error_ = sqlite3_bind_int64(statement_, index, value);
    }
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    if (error_ == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only needs to outlive this
        // call.
        error_ = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
    }
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
    if (error_ == SQLITE_OK) {
        // A zero-length blob must still be a blob, not NULL: give SQLite a valid pointer.
        static const std::uint8_t empty = 0;
        error_ = sqlite3_bind_blob64(statement_, index, size == 0 ? &empty : data, size,
                                     SQLITE_TRANSIENT);
    }
    return *this;
}

int Statement::Step() {
    if (error_ != SQLITE_OK) {
        return error_;
    }
    int rc = sqlite3_step(statement_);
    // A row or the end of the statement is not an error. Any other code is stored, so each later
    // Step returns it without stepping.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error_ = rc;
    }
    return rc;
}

// Any rows produced are skipped.
int Statement::Run() {
    int rc;
    do {
        rc = Step();
    } while (rc == SQLITE_ROW);
    return rc;
}

// Rewinds the statement so it can run again; the bound values stay.
void Statement::Reset() {
    if (statement_ != nullptr) {
        sqlite3_reset(statement_);
    }
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) const {
    // A NULL column gives an empty string.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

std::vector<std::uint8_t> Statement::Blob(int column) const {
    // A NULL or zero-length blob comes back as a null pointer, which gives an empty vector.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::vector<std::uint8_t>()
                           : std::vector<std::uint8_t>(data, data + size);
}

int Execute(sqlite3* db, const char* sql) {
    // Runs each statement of the text in turn and ignores any rows; it does not use the pool of
    // kept statements.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace registry::detail

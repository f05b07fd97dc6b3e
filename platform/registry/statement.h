// One prepared SQLite statement. Every value is bound as a parameter; no text is ever pasted into
// the SQL. The registry runs the same few dozen statements over and over, so a statement going out
// of scope is reset and kept for the next use of the same SQL on the same connection; a connection
// is closed through CloseDatabase, which finalises what was kept for it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace registry::detail {

class Statement {
  public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1. A failed bind is remembered and returned by Step.
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& BindBlob(int index, const void* data, std::size_t size);

    // SQLITE_ROW, SQLITE_DONE or the error code.
    int Step();
    // Runs the statement to its end: SQLITE_DONE or the error code.
    int Run();
    void Reset();

    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<std::uint8_t> Blob(int column) const;

  private:
    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* statement_ = nullptr;
    int error_ = SQLITE_OK;
};

// Finalises the statements kept for `db`, then closes it.
void CloseDatabase(sqlite3* db);

// Runs SQL that takes no parameters (several statements may follow each other).
int Execute(sqlite3* db, const char* sql);

}  // namespace registry::detail

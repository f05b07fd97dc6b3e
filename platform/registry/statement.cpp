#include "platform/registry/statement.h"

namespace registry::detail {

Statement::Statement(sqlite3* db, const char* sql) {
    error_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (error_ == SQLITE_OK && statement_ == nullptr) {
        error_ = SQLITE_MISUSE;
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
    if (error_ == SQLITE_OK) {
        error_ = sqlite3_bind_int64(statement_, index, value);
    }
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    if (error_ == SQLITE_OK) {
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
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error_ = rc;
    }
    return rc;
}

int Statement::Run() {
    int rc;
    do {
        rc = Step();
    } while (rc == SQLITE_ROW);
    return rc;
}

void Statement::Reset() {
    if (statement_ != nullptr) {
        sqlite3_reset(statement_);
    }
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

std::vector<std::uint8_t> Statement::Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::vector<std::uint8_t>()
                           : std::vector<std::uint8_t>(data, data + size);
}

int Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace registry::detail

// Owning layer over the SQLite C library; see sqlite.h.
#include "common/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/private_files.h"
#include "common/utf8.h"

namespace parlowen::sqlite {
namespace {

std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Float: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: return "NULL";
  }
  return "?";
}

std::unexpected<SqliteError> misuse(std::string message) {
  return std::unexpected(SqliteError{SQLITE_MISUSE, std::move(message)});
}

}  // namespace

std::string_view display_text(const SqliteError& e) noexcept { return e.message; }

// ---- Statement ----

void Statement::Finalize::operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }

SqliteError Statement::last_error(int rc) const {
  const char* msg = sqlite3_errmsg(sqlite3_db_handle(stmt_.get()));
  return SqliteError{rc, msg ? msg : sqlite3_errstr(rc)};
}

std::expected<void, SqliteError> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, SqliteError> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

std::expected<void, SqliteError> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

std::expected<void, SqliteError> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, SqliteError> Statement::bind_blob(int index, std::span<const std::byte> value) {
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
}

std::expected<void, SqliteError> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

std::expected<bool, SqliteError> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_.get());
    return false;
  }
  SqliteError error = last_error(rc);
  sqlite3_reset(stmt_.get());  // release whatever the failed run still holds
  return std::unexpected(std::move(error));
}

std::expected<void, SqliteError> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return name ? name : "";
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::expected<void, SqliteError> Statement::expect_type(int column, ColumnType want) const {
  if (column < 0 || column >= column_count())
    return misuse(fmt::format("column index {} is out of range", column));
  const ColumnType got = column_type(column);
  if (got == want) return {};
  return std::unexpected(SqliteError{
      SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, expected {}", column, column_name(column),
                                   type_name(got), type_name(want))});
}

std::expected<std::int64_t, SqliteError> Statement::column_int64(int column) const {
  if (auto ok = expect_type(column, ColumnType::Integer); !ok) return std::unexpected(ok.error());
  return sqlite3_column_int64(stmt_.get(), column);
}

std::expected<double, SqliteError> Statement::column_double(int column) const {
  if (auto ok = expect_type(column, ColumnType::Float); !ok) return std::unexpected(ok.error());
  return sqlite3_column_double(stmt_.get(), column);
}

std::expected<std::string, SqliteError> Statement::column_text(int column) const {
  if (auto ok = expect_type(column, ColumnType::Text); !ok) return std::unexpected(ok.error());
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
  std::string text = bytes ? std::string(bytes, size) : std::string();
  if (!utf8::is_valid(text))
    return std::unexpected(SqliteError{
        SQLITE_MISMATCH,
        fmt::format("column {} ({}) holds text that is not valid UTF-8", column, column_name(column))});
  return text;
}

std::expected<std::vector<std::byte>, SqliteError> Statement::column_blob(int column) const {
  if (auto ok = expect_type(column, ColumnType::Blob); !ok) return std::unexpected(ok.error());
  const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(stmt_.get(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
  return bytes ? std::vector<std::byte>(bytes, bytes + size) : std::vector<std::byte>();
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_.get()); }

std::expected<void, SqliteError> Statement::finalize() && {
  sqlite3* db = sqlite3_db_handle(stmt_.get());
  const int rc = sqlite3_finalize(stmt_.release());
  if (rc != SQLITE_OK) return std::unexpected(SqliteError{rc, sqlite3_errmsg(db)});
  return {};
}

// ---- Database ----

void Database::Close::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

SqliteError Database::last_error(int rc) const {
  const char* msg = sqlite3_errmsg(db_.get());
  return SqliteError{rc, msg ? msg : sqlite3_errstr(rc)};
}

std::expected<Database, SqliteError> Database::open_with(const char* name, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name, &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  Database db(raw);  // owns the handle, which SQLite may hand out even on failure
  if (rc != SQLITE_OK) {
    return std::unexpected(SqliteError{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)});
  }
  return db;
}

std::expected<Database, SqliteError> Database::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = 0;
  switch (mode) {
    case OpenMode::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
    case OpenMode::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate:
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      // SQLite would create the file under the umask (usually 0644); its
      // journal, WAL and shared-memory files take the database's mode. A
      // failure here is left to the open below to report.
      (void)make_private_file(path);
      break;
  }
  return open_with(path.c_str(), flags);
}

std::expected<Database, SqliteError> Database::open_in_memory() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
}

std::expected<void, SqliteError> Database::set_busy_timeout(int ms) {
  const int rc = sqlite3_busy_timeout(db_.get(), ms);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<Statement, SqliteError> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  if (raw == nullptr) return misuse("empty SQL statement");
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';')
      return misuse("more than one SQL statement given to prepare");
  }
  return stmt;
}

std::expected<void, SqliteError> Database::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqliteError error{rc, err ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<Transaction, SqliteError> Database::begin(TransactionKind kind) {
  std::string sql;
  switch (kind) {
    case TransactionKind::Deferred: sql = "BEGIN DEFERRED"; break;
    case TransactionKind::Immediate: sql = "BEGIN IMMEDIATE"; break;
    case TransactionKind::Exclusive: sql = "BEGIN EXCLUSIVE"; break;
  }
  if (auto ok = exec(sql); !ok) return std::unexpected(std::move(ok.error()));
  return Transaction(this);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

bool Database::is_autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_.get()); }

std::expected<std::int64_t, SqliteError> Database::data_version() {
  auto st = prepare("PRAGMA data_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->column_int64(0);
}

// ---- Transaction ----

Transaction::~Transaction() {
  if (db_ != nullptr) (void)rollback();
}

std::expected<void, SqliteError> Transaction::commit() {
  if (db_ == nullptr) return misuse("transaction already ended");
  Database* db = std::exchange(db_, nullptr);
  auto ok = db->exec("COMMIT");
  if (!ok && !db->is_autocommit()) (void)db->exec("ROLLBACK");
  return ok;
}

std::expected<void, SqliteError> Transaction::rollback() {
  if (db_ == nullptr) return misuse("transaction already ended");
  Database* db = std::exchange(db_, nullptr);
  // Some errors (and RAISE(ROLLBACK) in a trigger) end the transaction
  // already; a second ROLLBACK would only fail.
  if (db->is_autocommit()) return {};
  return db->exec("ROLLBACK");
}

}  // namespace parlowen::sqlite

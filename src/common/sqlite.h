#pragma once
// A thin owning layer over the SQLite C library: connections, prepared
// statements with bound parameters and strictly typed column reads, and
// transactions that roll back unless committed. Every failure is a
// SqliteError value carrying SQLite's result code and message.
//
// SQL text given to prepare() and exec() is always fixed program text; values
// from outside (user input, files) are only ever bound as parameters.
//
// Threads
//   A Database and its Statements are not synchronised by this layer: the
//   owner serialises all use of one connection (the stores hold a lock).
//   Different connections, also to the same file, may be used from different
//   threads at once; SQLite's file locking arbitrates, waiting up to the busy
//   timeout.
// Invariants
//   A live Database or Statement always holds a valid handle (creation is a
//   static factory that fails instead). A Statement or Transaction must not
//   outlive the Database it came from.
//   A Transaction points at its Database object: do not move the Database
//   while a transaction is open.
//   A Statement that stopped reading before SQLITE_DONE keeps a read lock on
//   the file until it is reset or destroyed: keep statements short-lived.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace parlowen::sqlite {

struct SqliteError {
  int code = 0;         // SQLite's (extended) result code; SQLITE_MISMATCH for a wrong column type
  std::string message;  // SQLite's message, or ours for a wrong column type

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};
[[nodiscard]] std::string_view display_text(const SqliteError& e) noexcept;

enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };
enum class TransactionKind { Deferred, Immediate, Exclusive };
enum class ColumnType { Integer, Float, Text, Blob, Null };

class Database;

// A prepared statement. Parameters are numbered from 1 (?1, ?2, ...), columns
// from 0. Binding copies the value, so the argument may die right after.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement() = default;  // finalizes

  [[nodiscard]] std::expected<void, SqliteError> bind_int64(int index, std::int64_t value);
  [[nodiscard]] std::expected<void, SqliteError> bind_double(int index, double value);
  // Binds the bytes of `value` as TEXT with its exact length (NUL bytes kept).
  [[nodiscard]] std::expected<void, SqliteError> bind_text(int index, std::string_view value);
  [[nodiscard]] std::expected<void, SqliteError> bind_blob(int index, std::span<const std::byte> value);
  [[nodiscard]] std::expected<void, SqliteError> bind_null(int index);

  // Runs the statement one step: true when a row is ready to read, false when
  // the statement is done. After false (or an error) the next step() starts
  // the statement over.
  [[nodiscard]] std::expected<bool, SqliteError> step();
  // Steps until done, ignoring any rows.
  [[nodiscard]] std::expected<void, SqliteError> run();

  // Typed reads of the current row. Each fails with SQLITE_MISMATCH when the
  // stored value has another storage type (NULL included): nothing is
  // converted. column_text also fails when the bytes are not valid UTF-8.
  [[nodiscard]] std::expected<std::int64_t, SqliteError> column_int64(int column) const;
  [[nodiscard]] std::expected<double, SqliteError> column_double(int column) const;
  [[nodiscard]] std::expected<std::string, SqliteError> column_text(int column) const;
  [[nodiscard]] std::expected<std::vector<std::byte>, SqliteError> column_blob(int column) const;
  [[nodiscard]] ColumnType column_type(int column) const;
  [[nodiscard]] std::string column_name(int column) const;
  [[nodiscard]] int column_count() const;

  // Ends the current run so the statement releases its locks and can be
  // stepped again; bindings stay.
  void reset();
  void clear_bindings();

  // Finalizes now and reports the error of the last step, if any. The
  // statement is empty afterwards and must not be used again.
  [[nodiscard]] std::expected<void, SqliteError> finalize() &&;

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const noexcept;
  };
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  [[nodiscard]] SqliteError last_error(int rc) const;
  [[nodiscard]] std::expected<void, SqliteError> check_bind(int rc) const;
  [[nodiscard]] std::expected<void, SqliteError> expect_type(int column, ColumnType want) const;

  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;  // never null while live
};

class Transaction;

// One connection.
class Database {
 public:
  // Opens (and with ReadWriteCreate creates) the database file at `path`.
  // With ReadWriteCreate the file is the user's alone: created 0600, or
  // narrowed to 0600 when others could read it; SQLite gives its journal,
  // WAL and shared-memory files the database's mode.
  [[nodiscard]] static std::expected<Database, SqliteError> open(const std::filesystem::path& path,
                                                                 OpenMode mode);
  // Opens a private, empty in-memory database that lives as long as the object.
  [[nodiscard]] static std::expected<Database, SqliteError> open_in_memory();

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database() = default;  // closes; statements must be gone by then

  // Waits up to `ms` for another connection's lock before failing with SQLITE_BUSY.
  [[nodiscard]] std::expected<void, SqliteError> set_busy_timeout(int ms);

  // Prepares exactly one statement; trailing text other than white space or
  // a semicolon is refused.
  [[nodiscard]] std::expected<Statement, SqliteError> prepare(std::string_view sql);

  // Runs fixed SQL of one or more statements without parameters.
  [[nodiscard]] std::expected<void, SqliteError> exec(const std::string& sql);

  // Starts a transaction; see Transaction.
  [[nodiscard]] std::expected<Transaction, SqliteError> begin(
      TransactionKind kind = TransactionKind::Deferred);

  // Row id of the last successful INSERT on this connection.
  [[nodiscard]] std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  [[nodiscard]] std::int64_t changes() const;
  // True when no explicit transaction is open on this connection.
  [[nodiscard]] bool is_autocommit() const;
  // Rows changed by every INSERT, UPDATE and DELETE on this connection since
  // it opened (schema changes are not counted).
  [[nodiscard]] std::int64_t total_changes() const;
  // PRAGMA data_version: a value that changes when another connection, in
  // this process or another, commits a change to the main database.
  [[nodiscard]] std::expected<std::int64_t, SqliteError> data_version();

  [[nodiscard]] sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  [[nodiscard]] static std::expected<Database, SqliteError> open_with(const char* name, int flags);
  [[nodiscard]] SqliteError last_error(int rc) const;

  std::unique_ptr<sqlite3, Close> db_;  // never null while live
};

// An open transaction. Unless commit() succeeded, the destructor rolls back,
// so every early return and every exception undoes the work. A failed commit
// rolls back too (SQLite leaves a transaction open after a busy COMMIT).
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] std::expected<void, SqliteError> commit();
  // Rolls back now; reports a failed ROLLBACK.
  [[nodiscard]] std::expected<void, SqliteError> rollback();

 private:
  friend class Database;
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;  // null once committed or rolled back
};

}  // namespace parlowen::sqlite

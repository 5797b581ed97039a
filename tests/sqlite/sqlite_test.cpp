#include "common/sqlite.h"

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::sqlite {
namespace {

using parlowen::testing::TempDir;

Database open_file(const std::filesystem::path& path) {
  auto db = Database::open(path, OpenMode::ReadWriteCreate);
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

Statement prepare(Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  return std::move(*st);
}

std::int64_t count_rows(Database& db, std::string_view table) {
  Statement st = prepare(db, std::string("SELECT count(*) FROM ") + std::string(table));
  auto row = st.step();
  if (!row || !*row) throw std::runtime_error("count failed");
  return *st.column_int64(0);
}

TEST(Sqlite, OpenModes) {
  TempDir dir;
  auto missing = Database::open(dir / "missing.sqlite3", OpenMode::ReadWrite);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);
  ASSERT_OK(Database::open(dir / "new.sqlite3", OpenMode::ReadWriteCreate));
  EXPECT_TRUE(std::filesystem::exists(dir / "new.sqlite3"));
  parlowen::testing::write_test_file(dir / "file", "x");
  auto under_file = Database::open(dir / "file" / "db.sqlite3", OpenMode::ReadWriteCreate);
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().code & 0xFF, SQLITE_CANTOPEN);
  EXPECT_FALSE(under_file.error().message.empty());

  auto ro = Database::open(dir / "new.sqlite3", OpenMode::ReadOnly);
  ASSERT_OK(ro);
  auto write = ro->exec("CREATE TABLE t (x)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().code & 0xFF, SQLITE_READONLY);
}

// The database, and the journal, WAL and shared-memory files SQLite makes
// beside it, are the user's alone under the usual umask; an older file that
// others could read is narrowed when it is opened.
TEST(Sqlite, DatabaseFilesAreTheUsersAloneInEveryJournalMode) {
  const parlowen::testing::ScopedUmask umask(022);
  struct Case {
    const char* journal_mode;
    std::vector<const char*> companions;  // present while a write transaction is open
  };
  for (const Case& c : {Case{"DELETE", {"-journal"}}, Case{"WAL", {"-wal", "-shm"}}}) {
    SCOPED_TRACE(c.journal_mode);
    TempDir dir;
    const auto path = dir / "history.sqlite3";
    Database db = open_file(path);
    ASSERT_OK(db.exec(std::string("PRAGMA journal_mode=") + c.journal_mode));
    ASSERT_OK(db.exec("CREATE TABLE t (x)"));
    auto tx = db.begin(TransactionKind::Immediate);
    ASSERT_OK(tx);
    ASSERT_OK(db.exec("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(parlowen::testing::mode_of(path), 0600);
    for (const char* companion : c.companions)
      EXPECT_EQ(parlowen::testing::mode_of(path.string() + companion), 0600) << companion;
    ASSERT_OK(tx->commit());
  }

  TempDir dir;
  parlowen::testing::write_test_file(dir / "old.sqlite3", "");
  ASSERT_EQ(parlowen::testing::mode_of(dir / "old.sqlite3"), 0644);
  ASSERT_OK(Database::open(dir / "old.sqlite3", OpenMode::ReadWriteCreate));
  EXPECT_EQ(parlowen::testing::mode_of(dir / "old.sqlite3"), 0600);
}

TEST(Sqlite, InMemoryDatabasesArePrivate) {
  auto a = Database::open_in_memory();
  auto b = Database::open_in_memory();
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_OK(a->exec("CREATE TABLE t (x)"));
  EXPECT_FALSE(b->prepare("SELECT x FROM t").has_value());
}

// Every storage type read back with the getter of its own type works, and
// every other getter fails without converting.
TEST(Sqlite, TypedReadsAreStrict) {
  auto db = Database::open_in_memory();
  ASSERT_OK(db);
  ASSERT_OK(db->exec("CREATE TABLE t (i, f, s, b, n, bad)"));
  const std::string text_with_nul("日本\0語", sizeof("日本\0語") - 1);
  const std::byte blob[] = {std::byte{0}, std::byte{0xFF}};
  {
    Statement ins = prepare(*db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_OK(ins.bind_int64(1, INT64_MIN));
    ASSERT_OK(ins.bind_double(2, 0.5));
    ASSERT_OK(ins.bind_text(3, text_with_nul));
    ASSERT_OK(ins.bind_blob(4, blob));
    ASSERT_OK(ins.bind_null(5));
    ASSERT_OK(ins.bind_text(6, "\xC3("));  // SQLite stores invalid UTF-8 as given
    ASSERT_OK(ins.run());
  }
  Statement st = prepare(*db, "SELECT i, f, s, b, n, bad FROM t");
  auto row = st.step();
  ASSERT_OK(row);
  ASSERT_TRUE(*row);
  EXPECT_EQ(*st.column_int64(0), INT64_MIN);
  EXPECT_EQ(*st.column_double(1), 0.5);
  EXPECT_EQ(*st.column_text(2), text_with_nul);
  EXPECT_EQ(*st.column_blob(3), std::vector<std::byte>(std::begin(blob), std::end(blob)));
  EXPECT_EQ(st.column_type(4), ColumnType::Null);

  for (int column = 0; column < 5; ++column) {
    SCOPED_TRACE(column);
    const int good = column;  // the getter that matches, in column order; none for NULL
    EXPECT_EQ(st.column_int64(column).has_value(), good == 0);
    EXPECT_EQ(st.column_double(column).has_value(), good == 1);
    EXPECT_EQ(st.column_text(column).has_value(), good == 2);
    EXPECT_EQ(st.column_blob(column).has_value(), good == 3);
  }
  auto wrong = st.column_int64(2);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, SQLITE_MISMATCH);
  EXPECT_NE(wrong.error().message.find("s"), std::string::npos);

  auto bad = st.column_text(5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, SQLITE_MISMATCH);
  EXPECT_FALSE(st.column_text(6).has_value());  // out of range

  auto done = st.step();
  ASSERT_OK(done);
  EXPECT_FALSE(*done);
}

TEST(Sqlite, PrepareRefusesBadOrSeveralStatements) {
  auto db = Database::open_in_memory();
  ASSERT_OK(db);
  ASSERT_OK(db->exec("CREATE TABLE t (x)"));
  EXPECT_EQ(db->prepare("SELEC x FROM t").error().code, SQLITE_ERROR);
  EXPECT_EQ(db->prepare("SELECT x FROM t; DELETE FROM t").error().code, SQLITE_MISUSE);
  EXPECT_EQ(db->prepare("   ").error().code, SQLITE_MISUSE);
  EXPECT_OK(db->prepare("SELECT x FROM t;\n"));
  EXPECT_EQ(db->exec("NOT SQL").error().code, SQLITE_ERROR);
}

TEST(Sqlite, StepFailureCarriesTheMessageAndTheStatementRunsAgain) {
  auto db = Database::open_in_memory();
  ASSERT_OK(db);
  ASSERT_OK(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, x TEXT NOT NULL)"));
  Statement ins = prepare(*db, "INSERT INTO t (x) VALUES (?1)");
  ASSERT_OK(ins.bind_null(1));
  auto failed = ins.run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_NE(failed.error().message.find("NOT NULL"), std::string::npos);

  ASSERT_OK(ins.bind_text(1, "a"));
  ASSERT_OK(ins.run());
  EXPECT_EQ(db->last_insert_rowid(), 1);
  ASSERT_OK(ins.run());  // bindings stay between runs
  EXPECT_EQ(db->last_insert_rowid(), 2);
  ASSERT_OK(db->exec("UPDATE t SET x = 'b'"));
  EXPECT_EQ(db->changes(), 2);
  EXPECT_EQ(ins.bind_int64(3, 1).error().code, SQLITE_RANGE);
  EXPECT_OK(std::move(ins).finalize());
}

class SqliteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = std::make_unique<Database>(open_file(dir_ / "db.sqlite3"));
    b_ = std::make_unique<Database>(open_file(dir_ / "db.sqlite3"));
    ASSERT_OK(a_->exec("CREATE TABLE t (x INTEGER NOT NULL); INSERT INTO t VALUES (1), (2)"));
    ASSERT_OK(a_->set_busy_timeout(0));
    ASSERT_OK(b_->set_busy_timeout(0));
  }
  TempDir dir_;
  std::unique_ptr<Database> a_, b_;
};

TEST_F(SqliteFileTest, CommittedWorkIsSeenByTheOtherConnection) {
  auto tx = a_->begin(TransactionKind::Immediate);
  ASSERT_OK(tx);
  ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
  EXPECT_FALSE(a_->is_autocommit());
  ASSERT_OK(tx->commit());
  EXPECT_TRUE(a_->is_autocommit());
  EXPECT_EQ(count_rows(*b_, "t"), 3);
}

// Every way out of a transaction other than a successful commit leaves the
// table as it was and the connection usable.
TEST_F(SqliteFileTest, EveryFailurePathRollsBack) {
  ASSERT_OK(b_->exec(
      "CREATE TRIGGER abort_99 BEFORE INSERT ON t WHEN NEW.x = 99 BEGIN SELECT RAISE(ABORT, 'no 99'); END;"
      "CREATE TRIGGER rollback_98 BEFORE INSERT ON t WHEN NEW.x = 98 BEGIN SELECT RAISE(ROLLBACK, 'no 98'); END;"));
  {  // scope left early
    auto tx = a_->begin();
    ASSERT_OK(tx);
    ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
  }
  {  // a failing statement, then the scope ends
    auto tx = a_->begin();
    ASSERT_OK(tx);
    ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
    auto failed = a_->exec("INSERT INTO t VALUES (99)");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no 99");
  }
  {  // a trigger that already rolled the transaction back
    auto tx = a_->begin();
    ASSERT_OK(tx);
    ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
    EXPECT_FALSE(a_->exec("INSERT INTO t VALUES (98)").has_value());
    EXPECT_OK(tx->rollback());
  }
  try {  // an exception
    auto tx = a_->begin();
    ASSERT_OK(tx);
    ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(a_->is_autocommit());
  EXPECT_EQ(count_rows(*a_, "t"), 2);
  EXPECT_EQ(count_rows(*b_, "t"), 2);
}

// A COMMIT refused because another connection is still reading leaves SQLite's
// transaction open; the wrapper must roll it back rather than leave the
// connection inside it.
TEST_F(SqliteFileTest, FailedCommitRollsBack) {
  Statement reader = prepare(*b_, "SELECT x FROM t");
  auto row = reader.step();  // b now holds a read lock until reset
  ASSERT_OK(row);
  ASSERT_TRUE(*row);

  auto tx = a_->begin();
  ASSERT_OK(tx);
  ASSERT_OK(a_->exec("INSERT INTO t VALUES (3)"));
  auto commit = tx->commit();
  ASSERT_FALSE(commit.has_value());
  EXPECT_EQ(commit.error().code & 0xFF, SQLITE_BUSY);
  EXPECT_TRUE(a_->is_autocommit());

  reader.reset();  // releases b's read lock, so a can write again
  ASSERT_OK(a_->exec("INSERT INTO t VALUES (4)"));
  EXPECT_EQ(count_rows(*b_, "t"), 3);
}

TEST_F(SqliteFileTest, BusyWriterFailsWithoutWaitingPastTheTimeout) {
  auto tx = b_->begin(TransactionKind::Immediate);
  ASSERT_OK(tx);
  auto write = a_->exec("INSERT INTO t VALUES (3)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().code & 0xFF, SQLITE_BUSY);
  EXPECT_EQ(write.error().message, "database is locked");
}

}  // namespace
}  // namespace parlowen::sqlite

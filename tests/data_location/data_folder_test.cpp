// The data-folder move on real temporary folders, with failures injected
// through the file-operation seam.

#include "data_location/data_folder.h"

#include <map>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "fakes/fake_migration_fs.h"
#include "support/test_dir.h"

namespace parlowen::data_location {
namespace {

namespace fs = std::filesystem;
using parlowen::testing::FakeMigrationFs;
using parlowen::testing::LogCapture;
using parlowen::testing::read_test_file;
using parlowen::testing::write_test_file;
using Op = FakeMigrationFs::Op;

// The tests lay out an old and a new data folder under a temporary directory, run the move and
// compare what lies in each afterwards. Most call migrate_data_folder and read its outcome; those
// that care about log lines, permissions or the folder finally chosen go through
// resolve_data_folder, which finds both places from the environment. Both work through fs_, which
// records each operation and lets a test fail chosen ones, while the tests prepare and inspect the
// folders directly, so injected failures do not disturb the setup. The last test checks how the
// two places follow from the variables.
const std::error_code kIoError = std::make_error_code(std::errc::io_error);

// Every file below `folder`, by relative path, with its content.
std::map<std::string, std::string> files(const fs::path& folder) {
  // Only regular files are listed, so an absent folder and an empty one both give an empty map.
  // Tests for which the difference matters also check fs::exists.
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_test_file(e.path());
  return out;
}

// old_ lies below the config home and new_ below the data home, just where env() leads
// resolve_data_folder, so both ways into the code work on the same two folders. dir_ is declared
// first because the paths after it are built from it.
class DataFolderTest : public ::testing::Test {
 protected:
  void put(const fs::path& folder, std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (const auto& [name, content] : entries) write_test_file(folder / name, content);
  }
  MigrationOutcome migrate() { return migrate_data_folder(fs_, old_, new_); }
  std::vector<std::string> renamed_names() const {
    std::vector<std::string> out;
    // The log holds attempts, so a rename that was refused and one that undoes a move are listed
    // too.
    for (const auto& call : fs_.calls)
      if (call.op == Op::Rename) out.push_back(call.from.filename().string());
    return out;
  }
  // Fails the rename and the copy of the entry named `name` (a move that cannot happen).
  void fail_moving(std::string name) {
    // Failing the rename alone would not do, since the move then falls back to copying. The name
    // is captured by value because the hook outlives this call.
    fs_.fail = [name](const FakeMigrationFs::Call& c) -> std::optional<std::error_code> {
      if ((c.op == Op::Rename || c.op == Op::CopyFile) && c.from.filename() == name) return kIoError;
      return std::nullopt;
    };
  }
  EnvLookup env() const {
    // The returned pointers belong to the fixture's strings and stay valid as long as it does.
    // HOME is reported as unset, which is fine while both XDG variables are given.
    return [this](const char* name) -> const char* {
      if (std::string_view(name) == "XDG_DATA_HOME") return data_home_.c_str();
      if (std::string_view(name) == "XDG_CONFIG_HOME") return config_home_.c_str();
      return nullptr;
    };
  }

  parlowen::testing::TempDir dir_;
  const std::string data_home_ = (dir_ / "data").string();
  const std::string config_home_ = (dir_ / "config").string();
  const fs::path old_ = dir_ / "config" / "parlowen";
  const fs::path new_ = dir_ / "data" / "parlowen";
  FakeMigrationFs fs_;
};

TEST_F(DataFolderTest, MovesEverythingWithDatabasesTogetherAndRemovesTheOldFolder) {
  put(old_, {{"history.sqlite3", "db"}, {"history.sqlite3-wal", "wal"}, {"history.sqlite3-shm", "shm"},
             {"settings.json", "{}"}});
  // Taken before the move, because the old folder is gone afterwards.
  const auto before = files(old_);
  LogCapture log;

  auto folder = resolve_data_folder(fs_, env());

  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, new_);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"データを新しい場所へ移しました: 4 件（" + new_.string() + "）"});
  // The companions go before their database, so the database does not appear at the new place
  // ahead of its journal. The log line counts every entry, companions included, hence 4.
  EXPECT_EQ(renamed_names(),
            (std::vector<std::string>{"history.sqlite3-shm", "history.sqlite3-wal", "history.sqlite3", "settings.json"}));
  EXPECT_EQ(files(new_), before);
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(DataFolderTest, NeverOverwritesAndSkipsWhatIsAlreadyThere) {
  put(old_, {{"history.sqlite3", "db"}, {"history.sqlite3-wal", "wal"}, {"history.sqlite3-shm", "shm"},
             {"settings.json", "old"}});
  put(new_, {{"settings.json", "new"}});

  const MigrationOutcome out = migrate();

  EXPECT_EQ(out.result, MigrationResult::Moved);
  // The database and its two companions move; settings.json is skipped. It is neither overwritten
  // there nor deleted here, so the old folder stays.
  EXPECT_EQ(out.moved.size(), 3u);
  EXPECT_EQ(read_test_file(new_ / "settings.json"), "new");
  EXPECT_EQ(files(old_), (std::map<std::string, std::string>{{"settings.json", "old"}}));
}

TEST_F(DataFolderTest, EverythingAlreadyThereSaysNothing) {
  put(old_, {{"history.sqlite3", "old db"}, {"settings.json", "old"}});
  put(new_, {{"history.sqlite3", "db"}, {"settings.json", "new"}});
  LogCapture log;

  auto folder = resolve_data_folder(fs_, env());

  EXPECT_EQ(folder, new_);
  EXPECT_TRUE(log.lines().empty());
  // The first call changed nothing, so a second run over the same folders can still show the
  // result behind the silence.
  EXPECT_EQ(migrate().result, MigrationResult::AlreadyMoved);
  EXPECT_EQ(files(old_).size(), 2u);
}

TEST_F(DataFolderTest, NothingToMove) {
  {
    SCOPED_TRACE("same folder");
    EXPECT_EQ(migrate_data_folder(fs_, old_, old_).result, MigrationResult::NothingToMove);
    EXPECT_TRUE(fs_.calls.empty());
  }
  {
    SCOPED_TRACE("no old folder: the new one is not created");
    EXPECT_EQ(migrate().result, MigrationResult::NothingToMove);
    EXPECT_FALSE(fs::exists(new_));
  }
  {
    // Nothing was moved, so the result is the same as with no old folder, yet both folders change.
    SCOPED_TRACE("empty old folder: removed, new one created");
    fs::create_directories(old_);
    EXPECT_EQ(migrate().result, MigrationResult::NothingToMove);
    EXPECT_FALSE(fs::exists(old_));
    EXPECT_TRUE(fs::is_directory(new_));
  }
}

TEST_F(DataFolderTest, FoldersMoveAfterFilesAndAreCopiedWhenTheyCannotBeRenamed) {
  put(old_, {{"a/inner/deep.txt", "deep"}, {"z", "zz"}});
  fs_.fail = [](const FakeMigrationFs::Call& c) -> std::optional<std::error_code> {
    // Only the rename of the folder is refused, with the error a move between file systems gives;
    // the copy is left to work.
    if (c.op == Op::Rename && c.from.filename() == "a") return std::make_error_code(std::errc::cross_device_link);
    return std::nullopt;
  };

  const MigrationOutcome out = migrate();

  EXPECT_EQ(out.result, MigrationResult::Moved);
  // Files come before folders, so z goes ahead of a despite the names. A folder counts as one
  // entry however much it holds.
  EXPECT_EQ(out.moved, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(files(new_), (std::map<std::string, std::string>{{"a/inner/deep.txt", "deep"}, {"z", "zz"}}));
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_TRUE(out.warnings.empty());
}

TEST_F(DataFolderTest, AFailureMovesEverythingBackAndTheOldFolderIsUsed) {
  put(old_, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const auto before = files(old_);
  fail_moving("c");
  LogCapture log;

  auto folder = resolve_data_folder(fs_, env());

  // After a failed move the program goes on with the old folder, which is complete again.
  EXPECT_EQ(folder, old_);
  const std::string reason = "c を移せません: " + kIoError.message();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"データを新しい場所へ移せなかったので、古い場所を使います: " + reason +
                                                  "（" + old_.string() + "）"});
  EXPECT_EQ(files(old_), before);
  EXPECT_TRUE(files(new_).empty());
  // a and b were renamed there, then back, the later one first.
  std::vector<std::pair<fs::path, fs::path>> renames;
  for (const auto& c : fs_.calls)
    if (c.op == Op::Rename) renames.emplace_back(c.from, c.to);
  // The third pair is the refused attempt for c. Only a and b had really moved, so only they are
  // renamed back.
  EXPECT_EQ(renames, (std::vector<std::pair<fs::path, fs::path>>{{old_ / "a", new_ / "a"},
                                                                {old_ / "b", new_ / "b"},
                                                                {old_ / "c", new_ / "c"},
                                                                {new_ / "b", old_ / "b"},
                                                                {new_ / "a", old_ / "a"}}));
}

// The folder the program goes on with is the user's alone, whichever it is,
// also one an earlier version made under the usual umask.
TEST_F(DataFolderTest, TheFolderInUseIsMadeOrNarrowedTo0700) {
  // Under this umask a new folder would normally get 0777 without 022, that is 0755, so 0700 shows
  // that the mode is set on purpose. The blocks below build on each other's folders.
  const parlowen::testing::ScopedUmask umask(022);
  {
    SCOPED_TRACE("first start: created");
    EXPECT_EQ(resolve_data_folder(fs_, env()), new_);
    EXPECT_EQ(parlowen::testing::mode_of(new_), 0700);
  }
  {
    SCOPED_TRACE("left open by an earlier version: narrowed");
    fs::permissions(new_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(resolve_data_folder(fs_, env()), new_);
    EXPECT_EQ(parlowen::testing::mode_of(new_), 0700);
  }
  {
    SCOPED_TRACE("a failed move: the old folder in use is narrowed");
    fs::create_directories(old_);
    // This is mode 0705. The failed move must still narrow it, since this is the folder that stays
    // in use.
    fs::permissions(old_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    put(old_, {{"a", "1"}});
    fail_moving("a");
    EXPECT_EQ(resolve_data_folder(fs_, env()), old_);
    EXPECT_EQ(parlowen::testing::mode_of(old_), 0700);
  }
  {
    SCOPED_TRACE("cannot be made: left to the storage start-up, which reports it");
    fs::remove_all(old_);
    fs::remove_all(new_);
    // A plain file where the folder should be makes creating it fail. The path is returned all the
    // same and nothing is logged.
    write_test_file(new_, "a file in the way");
    LogCapture log;
    EXPECT_EQ(resolve_data_folder(fs_, env()), new_);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(DataFolderTest, EachCheckThatFailsNamesItsReason) {
  struct Case {
    const char* name;
    std::function<bool(const FakeMigrationFs::Call&)> fails;
    std::string reason;
  };
  const std::string io = kIoError.message();
  const Case cases[] = {
      {"old folder unknown", [&](const auto& c) { return c.op == Op::PathExists && c.from == old_; },
       "古い場所を確かめられません: " + io},
      {"old folder unreadable", [&](const auto& c) { return c.op == Op::ListFolder; }, "古い場所を読めません: " + io},
      {"main entry unknown", [&](const auto& c) { return c.op == Op::PathExists && c.from == new_ / "b"; },
       "新しい場所を確かめられません: " + io},
      {"companion unknown", [&](const auto& c) { return c.op == Op::PathExists && c.from == new_ / "b-wal"; },
       "新しい場所の b-wal を確かめられません: " + io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the whole temporary directory gives each row untouched folders.
    fs::remove_all(dir_.path());
    put(old_, {{"a", "1"}, {"b", "2"}, {"b-wal", "3"}});
    // The hook refers to the row, so it is set anew each time round.
    fs_.fail = [&](const FakeMigrationFs::Call& call) -> std::optional<std::error_code> {
      return c.fails(call) ? std::optional(kIoError) : std::nullopt;
    };
    const MigrationOutcome out = migrate();
    EXPECT_EQ(out.result, MigrationResult::Failed);
    EXPECT_EQ(out.reason, c.reason);
    // Whichever check fails, the result must be all or nothing: the other entries have to be in
    // the old folder as well.
    EXPECT_EQ(files(old_).size(), 3u);
    EXPECT_TRUE(files(new_).empty());
  }
  {
    SCOPED_TRACE("new folder cannot be made");
    fs::remove_all(dir_.path());
    put(old_, {{"a", "1"}});
    put(dir_ / "data", {{"parlowen", "a file in the way"}});
    // The last hook still refers to a loop variable that no longer exists, so it must go before
    // the next move.
    fs_.fail = nullptr;
    const MigrationOutcome out = migrate();
    EXPECT_EQ(out.result, MigrationResult::Failed);
    // Only the start is compared, because the rest is the system's own error text.
    EXPECT_TRUE(out.reason.starts_with("新しい場所を作れません: ")) << out.reason;
  }
}

TEST_F(DataFolderTest, ACompanionAloneAtTheNewPlaceStopsTheMove) {
  put(old_, {{"history.sqlite3", "db"}, {"history.sqlite3-wal", "wal"}, {"settings.json", "{}"}});
  put(new_, {{"history.sqlite3-wal", "other wal"}});

  const MigrationOutcome out = migrate();

  EXPECT_EQ(out.result, MigrationResult::Failed);
  // Moving the database there would pair it with a journal that belongs to other data. The whole
  // move is called off, so settings.json stays behind too, although nothing stood in its way.
  EXPECT_EQ(out.reason, "新しい場所に history.sqlite3-wal だけがあり、移せません");
  EXPECT_EQ(files(old_).size(), 3u);
  EXPECT_EQ(files(new_), (std::map<std::string, std::string>{{"history.sqlite3-wal", "other wal"}}));
}

// A journal without its database in the old folder must not land beside a
// database of the same name at the new place, where SQLite would replay it.
TEST_F(DataFolderTest, ALoneCompanionNeverJoinsAnotherDatabase) {
  for (const char* companion : {"history.sqlite3-wal", "history.sqlite3-shm", "history.sqlite3-journal"}) {
    SCOPED_TRACE(companion);
    fs::remove_all(dir_.path());
    put(old_, {{companion, "stray"}});
    put(new_, {{"history.sqlite3", "db"}});

    const MigrationOutcome out = migrate();

    // Leaving the companion behind is not a failure: the result is the same as when everything is
    // already there, and the warning tells which file was left.
    EXPECT_EQ(out.result, MigrationResult::AlreadyMoved);
    EXPECT_EQ(out.warnings, std::vector<std::string>{std::string("新しい場所に history.sqlite3 があるので、") +
                                                     companion + " は移さずに古い場所に残します"});
    EXPECT_EQ(read_test_file(old_ / companion), "stray");
    EXPECT_FALSE(fs::exists(new_ / companion));
  }
  {
    // With no database of that name at the new place there is nothing the journal could be
    // replayed into.
    SCOPED_TRACE("no database there: it moves");
    fs::remove_all(dir_.path());
    put(old_, {{"history.sqlite3-wal", "stray"}});
    EXPECT_EQ(migrate().result, MigrationResult::Moved);
    EXPECT_EQ(read_test_file(new_ / "history.sqlite3-wal"), "stray");
  }
}

// rename fails, the copy works, and the source cannot be removed: the entry
// stays in both places with a warning. (The copy hook turns the source into
// a non-empty folder, which a file removal cannot delete, even as root.)
TEST_F(DataFolderTest, ACopyWhoseSourceStaysIsAWarningAndIsUndoneOnRollback) {
  // After the file is removed, writing "pinned" below its path creates a folder of the same name,
  // so the later removal fails with directory_not_empty.
  auto pin_source = [this](const fs::path& source) {
    fs::remove(source);
    write_test_file(source / "pinned", "");
  };
  const std::string stays =
      (old_ / "settings.json").string() + " をコピーしたあと、元を消せません: " +
      std::make_error_code(std::errc::directory_not_empty).message();
  {
    SCOPED_TRACE("the move goes on");
    put(old_, {{"settings.json", "{}"}, {"x", "x"}});
    fs_.fail = [](const FakeMigrationFs::Call& c) -> std::optional<std::error_code> {
      if (c.op == Op::Rename && c.from.filename() == "settings.json") return kIoError;
      return std::nullopt;
    };
    // The hook would run after any copy, but x can be renamed, so only settings.json is pinned.
    fs_.after_copy = pin_source;
    LogCapture log;
    auto folder = resolve_data_folder(fs_, env());
    EXPECT_EQ(folder, new_);
    // The copied entry counts as moved, hence 2, and the warning follows the summary as a line of
    // its own.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"データを新しい場所へ移しました: 2 件（" + new_.string() + "）", stays}));
    EXPECT_EQ(read_test_file(new_ / "settings.json"), "{}");
    EXPECT_TRUE(fs::exists(old_ / "settings.json"));
  }
  {
    SCOPED_TRACE("a later failure removes the copy again");
    fs::remove_all(dir_.path());
    put(old_, {{"settings.json", "{}"}, {"x", "x"}});
    fs_.fail = [](const FakeMigrationFs::Call& c) -> std::optional<std::error_code> {
      if (c.op == Op::Rename && c.from.filename() == "settings.json") return kIoError;
      // settings.json is handled before x, so its copy is already in place when x fails and the
      // rollback has something to undo.
      if ((c.op == Op::Rename || c.op == Op::CopyFile) && c.from.filename() == "x") return kIoError;
      return std::nullopt;
    };
    const MigrationOutcome out = migrate();
    EXPECT_EQ(out.result, MigrationResult::Failed);
    // The warning is kept although the move failed, because the source still could not be removed.
    EXPECT_EQ(out.warnings, std::vector<std::string>{stays});
    EXPECT_TRUE(files(new_).empty());
    EXPECT_EQ(read_test_file(old_ / "x"), "x");
  }
}

// Names are moved by their own bytes; only log lines get replacement characters.
TEST_F(DataFolderTest, ANameThatIsNotUtf8StillMoves) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8. Each turns into one replacement character in
  // the reason, while the hook and the file reads below use the raw name.
  const std::string name = "\xff\xfe.bin";
  put(old_, {{name.c_str(), "data"}});
  fail_moving(name);
  const MigrationOutcome failed = migrate();
  EXPECT_EQ(failed.reason, "\uFFFD\uFFFD.bin を移せません: " + kIoError.message());
  EXPECT_TRUE(utf8::is_valid(failed.reason));

  // The failed attempt left the file in the old folder, so the same migration can simply be run
  // again.
  fs_.fail = nullptr;
  const MigrationOutcome out = migrate();
  EXPECT_EQ(out.result, MigrationResult::Moved);
  EXPECT_EQ(read_test_file(new_ / name), "data");
  EXPECT_FALSE(fs::exists(old_));
}

TEST(DataFolders, ComeFromTheXdgVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<DataFolders> want;
  };
  // A variable counts only if it holds an absolute path; otherwise the default below HOME is used.
  // HOME is therefore needed as soon as one of the two is missing: XDG_DATA_HOME alone gives no
  // result, because the older folder cannot be placed.
  const Case cases[] = {
      {"both set", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
       DataFolders{"/d/parlowen", "/c/parlowen"}},
      {"defaults under HOME", {{"HOME", "/h"}}, DataFolders{"/h/.local/share/parlowen", "/h/.config/parlowen"}},
      {"empty or relative values are ignored", {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
       DataFolders{"/h/.local/share/parlowen", "/h/.config/parlowen"}},
      {"no HOME needed when both are set", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
       DataFolders{"/d/parlowen", "/c/parlowen"}},
      {"no HOME", {{"XDG_DATA_HOME", "/d"}}, std::nullopt},
      {"relative HOME", {{"HOME", "h"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = data_folders_from_environment([&](const char* n) -> const char* {
      auto it = c.env.find(n);
      // An unset variable is reported as null, which differs from one that is set but empty; the
      // table has rows for both.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->data, c.want->data);
      EXPECT_EQ(got->older, c.want->older);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(display_text(got.error()), "ホームフォルダが分からないので、データの場所を決められません");
    }
  }
}

}  // namespace
}  // namespace parlowen::data_location

/*
 * Finds the data folder from the environment, moves the older folder's entries into it and answers
 * which of the two to use. The listing is grouped into units, a database with its companions or a
 * single entry, and each unit is moved name by name. The outcome's list of moved names doubles as
 * the undo log: on an error the names are put back in reverse order and the older folder stays in
 * use. Messages gather in the outcome during the move and are logged once it has ended.
 */
#include "data_location/data_folder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "common/log.h"
#include "common/private_files.h"
#include "common/utf8.h"

namespace parlowen::data_location {
namespace {

namespace fs = std::filesystem;

// The endings SQLite gives the files it keeps beside a database.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};
constexpr std::string_view kAppFolder = "parlowen";

// Names and paths are bytes on this system; log lines get valid UTF-8.
std::string shown(std::string_view name) { return utf8::sanitize(name); }
std::string shown_path(const fs::path& path) { return utf8::sanitize(path.native()); }
std::string shown(const std::error_code& ec) { return ec.message(); }

// The names that must move together or stay together; a companion separated from its database
// could lose or corrupt data.
struct MoveUnit {
  bool is_folder = false;
  std::vector<std::string> names;  // companions in name order, the main entry last
};

// The status is that of the entry itself, so a symbolic link to a folder does not count as a
// folder. When the status cannot be read the answer is false.
bool is_folder_entry(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Removes a folder tree or one file, as `folder` says.
std::error_code remove_entry(const fs::path& path, bool folder) {
  std::error_code ec;
  if (folder) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

// Copies `source` into `target` folder by folder; the first error ends it and
// leaves what was copied (the caller removes it).
std::expected<void, std::error_code> copy_tree(MigrationFs& mfs, const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    const fs::path to = target / it->path().filename();
    auto copied = status.type() == fs::file_type::directory ? copy_tree(mfs, it->path(), to)
                                                            : mfs.migration_copy_file(it->path(), to);
    if (!copied) return copied;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this one, a listing cut short would pass for a complete copy.
  if (ec) return std::unexpected(ec);
  return {};
}

// Moves one entry: a rename, or else a copy followed by removing the source.
// A source that cannot be removed after the copy gives a warning: the entry
// then exists in both places.
std::expected<std::optional<std::string>, std::error_code> move_data_entry(MigrationFs& mfs, const fs::path& source,
                                                                           const fs::path& target) {
  // A rename cannot cross file systems, for one, so a failure here only leads to the copy. It
  // would replace a file at the target, which is why callers first check what is there.
  if (mfs.migration_rename(source, target)) return std::nullopt;
  // Read before the copy, because the same answer later picks between removing a tree and removing
  // one file.
  const bool folder = is_folder_entry(source);
  auto copied = folder ? copy_tree(mfs, source, target) : mfs.migration_copy_file(source, target);
  // A copy that ended part-way is removed as far as possible; a main entry left there would make
  // the next start skip its unit as already moved.
  if (!copied) {
    (void)remove_entry(target, is_folder_entry(target));
    return std::unexpected(copied.error());
  }
  // This still counts as a move: the caller records the name, and move_entries_back handles an
  // entry that exists in both places.
  if (std::error_code ec = remove_entry(source, folder))
    return fmt::format("{} をコピーしたあと、元を消せません: {}", shown_path(source), shown(ec));
  return std::nullopt;
}

// Puts every moved name back, newest first; never stops early.
void move_entries_back(MigrationFs& mfs, const fs::path& old_folder, const fs::path& new_folder,
                       const std::vector<std::string>& moved, std::vector<std::string>& warnings) {
  // Within a unit the main entry was moved last, so it returns first and its companions follow.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const std::string& name = *it;
    auto warn = [&](const std::string& error) {
      warnings.push_back(fmt::format("{} を古い場所へ戻せません: {}", shown(name), error));
    };
    auto in_old = mfs.migration_path_exists(old_folder / name);
    if (!in_old) {
      warn(shown(in_old.error()));
    } else if (*in_old) {
      // Still in the old folder (its removal after a copy failed): drop the copy.
      std::error_code ec;
      // Only the copy of a regular file is dropped, since the old file is still whole. A folder
      // whose removal stopped half-way may have lost files in the old place, so its copy stays and
      // a warning names it.
      if (fs::symlink_status(new_folder / name, ec).type() == fs::file_type::regular) {
        if (std::error_code removed = remove_entry(new_folder / name, false)) warn(shown(removed));
      } else {
        warn("古い場所にも残っている");
      }
    } else {
      auto back = move_data_entry(mfs, new_folder / name, old_folder / name);
      if (!back) {
        warn(shown(back.error()));
      } else if (*back) {
        // The entry is back, but its source in the new folder could not be removed after a copy;
        // the text says so.
        warnings.push_back(std::move(**back));
      }
    }
  }
}

// The database a lone companion would join: its name without the suffix.
std::optional<std::string> lone_companion_stem(std::string_view name) {
  // Looks at the name alone, not at a listing: "a.db-wal" gives "a.db", while a bare "-wal" gives
  // nothing because the stem would be empty.
  for (std::string_view suffix : kCompanionSuffixes)
    if (name.size() > suffix.size() && name.ends_with(suffix))
      return std::string(name.substr(0, name.size() - suffix.size()));
  return std::nullopt;
}

// Sorting makes the order independent of the one the system lists. Example: the files a.db-wal,
// a.db and a.db-shm and the folder b give the units [a.db-shm, a.db-wal, a.db] and [b].
std::vector<MoveUnit> build_units(std::vector<FolderEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::vector<std::optional<std::string>> stems;
  stems.reserve(entries.size());
  // stems[i] belongs to entries[i], so entries must not be reordered after this. It is empty for
  // an entry that leads a unit of its own.
  for (const FolderEntry& e : entries) stems.push_back(companion_stem(e.name, entries));

  std::vector<MoveUnit> units;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A companion whose database is listed gets no unit here; the inner loop adds it to the
    // database's unit.
    if (stems[i]) continue;
    MoveUnit unit{entries[i].is_folder, {}};
    for (std::size_t j = 0; j < entries.size(); ++j)
      if (stems[j] == entries[i].name) unit.names.push_back(entries[j].name);
    unit.names.push_back(entries[i].name);
    units.push_back(std::move(unit));
  }
  // Files move before folders; the stable partition keeps the name order within both groups.
  std::stable_partition(units.begin(), units.end(), [](const MoveUnit& u) { return !u.is_folder; });
  return units;
}

}  // namespace

// The suffix alone is not enough: without an entry of the stem's name, "a.db-wal" is treated as a
// main entry.
std::optional<std::string> companion_stem(std::string_view name, const std::vector<FolderEntry>& entries) {
  for (std::string_view suffix : kCompanionSuffixes) {
    if (!name.ends_with(suffix)) continue;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (std::any_of(entries.begin(), entries.end(), [&](const FolderEntry& e) { return e.name == stem; }))
      return std::string(stem);
  }
  return std::nullopt;
}

// Units are handled one after another, and one that is already there is skipped without stopping
// the rest. An error undoes the units moved earlier in this call too, so the program does not run
// on data split by a failed move, as far as the undo succeeds.
MigrationOutcome migrate_data_folder(MigrationFs& mfs, const fs::path& old_folder, const fs::path& new_folder) {
  MigrationOutcome out;
  out.old_folder = old_folder;
  out.new_folder = new_folder;
  // Errors after the first move must return through this, or the entries moved so far would stay
  // in the new folder. The list is cleared only after the undo has read it; warnings from before
  // and during the undo are kept.
  auto fail = [&](std::string reason) {
    move_entries_back(mfs, old_folder, new_folder, out.moved, out.warnings);
    out.moved.clear();
    out.result = MigrationResult::Failed;
    out.reason = std::move(reason);
    return out;
  };

  if (old_folder == new_folder) return out;

  auto old_exists = mfs.migration_path_exists(old_folder);
  if (!old_exists) return fail(fmt::format("古い場所を確かめられません: {}", shown(old_exists.error())));
  // Returns before the new folder is made, so a start with nothing to move creates nothing here.
  if (!*old_exists) return out;

  if (auto made = make_private_folder(new_folder); !made)
    return fail(fmt::format("新しい場所を作れません: {}", shown(made.error())));

  auto listing = mfs.migration_list_folder(old_folder);
  if (!listing) return fail(fmt::format("古い場所を読めません: {}", shown(listing.error())));

  bool skipped = false;
  for (const MoveUnit& unit : build_units(std::move(*listing))) {
    if (unit.names.empty()) throw std::logic_error("単位は 1 つ以上");
    const std::string& main = unit.names.back();

    // The main entry decides for the whole unit because it moves last. If the process stops after
    // a.db-wal has moved and before a.db, the next start finds no a.db in the new place and moves
    // it there to join its companion.
    auto there = mfs.migration_path_exists(new_folder / main);
    if (!there) return fail(fmt::format("新しい場所を確かめられません: {}", shown(there.error())));
    if (*there) {
      skipped = true;
      continue;
    }
    // A single name may be a companion whose database is not in the old folder. If a.db-wal is
    // alone here and a.db is in the new folder, it stays behind; with no a.db there either, it
    // moves like any other entry.
    if (unit.names.size() == 1) {
      if (auto stem = lone_companion_stem(main)) {
        auto database = mfs.migration_path_exists(new_folder / *stem);
        if (!database)
          return fail(fmt::format("新しい場所の {} を確かめられません: {}", shown(*stem), shown(database.error())));
        if (*database) {
          skipped = true;
          out.warnings.push_back(
              fmt::format("新しい場所に {} があるので、{} は移さずに古い場所に残します", shown(*stem), shown(main)));
          continue;
        }
      }
    }

    for (const std::string& name : unit.names) {
      auto exists = mfs.migration_path_exists(new_folder / name);
      if (!exists)
        return fail(fmt::format("新しい場所の {} を確かめられません: {}", shown(name), shown(exists.error())));
      // The main entry is known to be absent, so a name found here is a companion without its
      // database. Going on would let the rename replace that file.
      if (*exists) return fail(fmt::format("新しい場所に {} だけがあり、移せません", shown(name)));
      auto moved = move_data_entry(mfs, old_folder / name, new_folder / name);
      if (!moved) return fail(fmt::format("{} を移せません: {}", shown(name), shown(moved.error())));
      if (*moved) out.warnings.push_back(std::move(**moved));
      // Recorded straight after each move, not per unit, so that a failure in the middle of a unit
      // can be undone.
      out.moved.push_back(name);
    }
  }

  // The folder is listed again because skipped entries, or sources that could not be removed, may
  // remain. A failed listing is no error at this point: the folder just stays.
  auto left = mfs.migration_list_folder(old_folder);
  if (left && left->empty()) {
    std::error_code ec;
    fs::remove(old_folder, ec);
    if (ec) out.warnings.push_back(fmt::format("空になった古い場所を消せません: {}", shown(ec)));
  }

  // Skipped units show in the result only when nothing moved; one moved name is enough for Moved.
  out.result = !out.moved.empty() ? MigrationResult::Moved
               : skipped          ? MigrationResult::AlreadyMoved
                                  : MigrationResult::NothingToMove;
  return out;
}

std::string_view display_text(DataFolderError error) {
  switch (error) {
    case DataFolderError::NoHomeFolder: return "ホームフォルダが分からないので、データの場所を決められません";
  }
  // Reaching this is undefined behaviour, so a new DataFolderError needs its own case above.
  std::unreachable();
}

std::expected<DataFolders, DataFolderError> data_folders_from_environment(const EnvLookup& env) {
  auto absolute = [&](const char* name) -> std::optional<fs::path> {
    const char* value = env(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
  };
  // HOME is read only when the variable itself gives no absolute path. With XDG_DATA_HOME=/d and
  // neither XDG_CONFIG_HOME nor HOME set, the data folder is found but the older one is not, and
  // the call fails.
  auto base = [&](const char* variable, const char* below_home) -> std::optional<fs::path> {
    if (auto path = absolute(variable)) return path;
    if (auto home = absolute("HOME")) return *home / below_home;
    return std::nullopt;
  };
  auto data = base("XDG_DATA_HOME", ".local/share");
  auto older = base("XDG_CONFIG_HOME", ".config");
  if (!data || !older) return std::unexpected(DataFolderError::NoHomeFolder);
  // When both variables name the same folder the two results are equal, and migrate_data_folder
  // returns at once.
  return DataFolders{*data / kAppFolder, *older / kAppFolder};
}

std::expected<fs::path, DataFolderError> resolve_data_folder(MigrationFs& mfs, const EnvLookup& env) {
  auto folders = data_folders_from_environment(env);
  if (!folders) return std::unexpected(folders.error());

  const MigrationOutcome outcome = migrate_data_folder(mfs, folders->older, folders->data);
  switch (outcome.result) {
    case MigrationResult::Moved:
      log_fmt("データを新しい場所へ移しました: {} 件（{}）", outcome.moved.size(), shown_path(outcome.new_folder));
      break;
    case MigrationResult::Failed:
      log_fmt("データを新しい場所へ移せなかったので、古い場所を使います: {}（{}）", outcome.reason,
              shown_path(outcome.old_folder));
      break;
    case MigrationResult::NothingToMove:
    case MigrationResult::AlreadyMoved:
      break;
  }
  for (const std::string& warning : outcome.warnings) log_line(warning);
  // After a failed move this run works on the older folder, where the undo has put the entries
  // back as far as it could.
  const fs::path& folder = outcome.result == MigrationResult::Failed ? outcome.old_folder : outcome.new_folder;
  // Also an existing folder, made under a looser umask by an earlier version.
  // A folder that cannot be made at all is the storage start-up's to report:
  // it tries again and says so in its own words.
  if (auto made = make_private_folder(folder); !made) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
      log_fmt("データフォルダーをほかのユーザーから読めないようにできません: {}（{}）", shown(made.error()),
              shown_path(folder));
  }
  return folder;
}

std::expected<fs::path, DataFolderError> resolve_data_folder() {
  return resolve_data_folder(system_migration_fs(), [](const char* name) { return std::getenv(name); });
}

}  // namespace parlowen::data_location

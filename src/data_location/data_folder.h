#pragma once
// Where the program keeps its data, and the one-time move from the older
// place. The data folder is $XDG_DATA_HOME/parlowen (default
// ~/.local/share/parlowen); the older place is $XDG_CONFIG_HOME/parlowen
// (default ~/.config/parlowen). At every start, before anything opens a file
// there, the older folder's entries move into the data folder:
//   - a database and its "-wal", "-shm" and "-journal" companions move
//     together, companions first;
//   - nothing in the data folder is overwritten: a unit whose main entry is
//     already there stays behind, and so does a lone companion whose
//     database is already there (SQLite would replay it into that database);
//   - on any failure everything moved is put back and the older folder is
//     used for this run; the next start tries again;
//   - the emptied older folder is removed, so later starts find nothing.
//
// Threads: runs once on the main thread at start-up, before the stores open.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_location/migration_fs.h"

namespace parlowen::data_location {

enum class MigrationResult {
  NothingToMove,  // same folder, no older folder, or nothing in it to move
  AlreadyMoved,   // some entries were left because they are already there; none moved
  Moved,          // `moved` names what moved, in order
  Failed,         // `reason`; what moved has been put back as far as possible
};

struct MigrationOutcome {
  MigrationResult result = MigrationResult::NothingToMove;
  std::filesystem::path old_folder;
  std::filesystem::path new_folder;
  std::vector<std::string> moved;      // Moved: names as stored, companions included
  std::string reason;                  // Failed: one line
  std::vector<std::string> warnings;   // one log line each, for every result
};

// Moves the entries of `old_folder` into `new_folder` as described above.
// Never fails as a call: every failure is inside the outcome.
[[nodiscard]] MigrationOutcome migrate_data_folder(MigrationFs& fs, const std::filesystem::path& old_folder,
                                                   const std::filesystem::path& new_folder);

// The main entry that `name` is a companion of: `name` minus its "-wal",
// "-shm" or "-journal" suffix when an entry of that name is in `names`.
// Example: companion_stem("history.sqlite3-wal", {..."history.sqlite3"...}) == "history.sqlite3"
[[nodiscard]] std::optional<std::string> companion_stem(std::string_view name, const std::vector<FolderEntry>& entries);

enum class DataFolderError { NoHomeFolder };
[[nodiscard]] std::string_view display_text(DataFolderError error);

struct DataFolders {
  std::filesystem::path data;   // the data folder (local application data)
  std::filesystem::path older;  // the older place (roaming application data)
};

// Reads an environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The two folders from XDG_DATA_HOME, XDG_CONFIG_HOME and HOME. A variable
// that is unset, empty or not an absolute path falls back to its default
// under HOME; fails when HOME is needed and is not an absolute path.
[[nodiscard]] std::expected<DataFolders, DataFolderError> data_folders_from_environment(const EnvLookup& env);

// Finds the folders, runs the move, logs "データを新しい場所へ移しました: …"
// or "データを新しい場所へ移せなかったので、古い場所を使います: …" and then every
// warning, and answers the folder to use: the older one after a failed move,
// else the data folder. The folder to use is made 0700, or narrowed to 0700
// when it exists; an existing folder that cannot be narrowed is logged, one
// that cannot be made is not (the storage start-up reports that). Fails only
// when the folders cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, DataFolderError> resolve_data_folder(MigrationFs& fs,
                                                                                        const EnvLookup& env);

// The same on the real file system and the process environment: what the
// program's start-up calls.
[[nodiscard]] std::expected<std::filesystem::path, DataFolderError> resolve_data_folder();

}  // namespace parlowen::data_location

#pragma once
// The dictionary screen's commands: list and search, add, merge, update,
// enable or disable, delete, the duplicate test, and CSV import and export.
// Each runs in its command task on the home record's dictionary store; none
// emits an event.
//
// The CSV paths come from the page, which got them from the shell's file
// dialogs (the calls "dialog_open" and "dialog_save" below). When the shell
// keeps a PickedFiles record, a path is only read or written when the user
// picked it in the matching dialog, so page input alone never chooses which
// file is read or replaced.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> dictionary_command_table();

// The files the user chose in the shell's open and save dialogs during this
// run. A path matches only byte for byte as the dialog returned it: no
// normalising, since "dir/link/../x.csv" need not name "dir/x.csv". Any thread.
class PickedFiles {
 public:
  void picked_for_open(const std::filesystem::path& path);
  void picked_for_save(const std::filesystem::path& path);
  [[nodiscard]] bool may_open(const std::filesystem::path& path) const;
  [[nodiscard]] bool may_save(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> open_;  // guarded by mutex_
  std::set<std::string> save_;  // guarded by mutex_
};

enum class FileDialogKind { Open, Save };

// The desktop's file chooser. choose() shows it without waiting and calls
// `done` once with the chosen file, or nullopt when the user cancelled or the
// dialog could not be shown. Called on the shell's event loop.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void choose(FileDialogKind kind, const std::string& title, const std::string& suggested_name,
                      std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The shell's own dialog calls, answered before the command table:
// "dialog_open" and "dialog_save" with the optional texts "title" and
// "defaultName" (save only). Each answers the chosen path as a string, or
// null when the user cancelled, and records the choice in `picked`. False
// (nothing answered) for any other name.
bool dispatch_file_dialog(FileDialogs& dialogs, const std::shared_ptr<PickedFiles>& picked, std::string_view name,
                          const nlohmann::json& args, std::shared_ptr<Responder> responder);

}  // namespace parlowen::commands

#pragma once
// The desktop's file chooser for the page's dialog calls: GtkFileChooserNative
// (the portal's chooser where one runs), filtered to CSV files. Each dialog
// opens in the folder of the file chosen last, the user's home before that.
//
// Threads: choose() on the GTK main thread only (the shell calls page
// handlers there); `done` runs on it too.

#include <memory>

#include "commands/dictionary_commands.h"

namespace parlowen::platform_linux {

[[nodiscard]] std::shared_ptr<commands::FileDialogs> make_gtk_file_dialogs();

}  // namespace parlowen::platform_linux

// The CSV file dialog on a real desktop: the first opens in the user's home
// folder, not in the program's working folder, and the next one where the
// user chose a file last.
//
// Single-threaded: the test drives GTK's main loop itself (each wait has a
// limit).
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "desktop/test_display.h"
#include "platform/linux/gtk_file_dialogs.h"
#include "support/test_dir.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libatk\nleak:librsvg\nleak:libgdk_pixbuf\n";
}

namespace parlowen::platform_linux {
namespace {

// Runs the main loop until `condition` holds or 10 s have passed.
bool loop_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The file chooser dialog on screen, or nullptr.
GtkFileChooser* shown_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  g_list_free(windows);
  return found;
}

std::string current_folder(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  std::string out = folder != nullptr ? folder : "";
  g_free(folder);
  return out;
}

// The dialog on screen once it shows a folder (it loads the folder after it
// shows), and that folder.
std::pair<GtkFileChooser*, std::string> shown_folder() {
  GtkFileChooser* chooser = nullptr;
  std::string folder;
  loop_until([&] {
    chooser = shown_chooser();
    if (chooser != nullptr) folder = current_folder(chooser);
    return !folder.empty();
  });
  return {chooser, folder};
}

class GtkFileDialogsDesktop : public testing::DesktopTest {};

TEST_F(GtkFileDialogsDesktop, OpensAtHomeThenWhereTheLastFileWasChosen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  parlowen::testing::TempDir working;
  parlowen::testing::TempDir chosen_folder;
  const auto home = std::filesystem::canonical(g_get_home_dir());
  ASSERT_NE(std::filesystem::canonical(working.path()), home);
  ASSERT_EQ(::chdir(working.path().c_str()), 0);
  const auto dialogs = make_gtk_file_dialogs();

  // The first dialog: the user saves the export into a folder of their own.
  std::optional<std::optional<std::filesystem::path>> answer;
  dialogs->choose(commands::FileDialogKind::Save, "辞書を書き出す", "dictionary.csv",
                  [&](std::optional<std::filesystem::path> path) { answer = std::move(path); });
  auto [chooser, folder] = shown_folder();
  ASSERT_NE(chooser, nullptr) << "no dialog showed";
  EXPECT_EQ(folder, home.string()) << "the first dialog opens in the home folder";
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, chosen_folder.path().c_str()));
  // The dialog takes the answer once it has loaded the folder the user went to.
  ASSERT_TRUE(loop_until([&] { return current_folder(chooser) == chosen_folder.path().string(); }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(loop_until([&] { return answer.has_value(); })) << "the dialog never answered";
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, chosen_folder.path() / "dictionary.csv");
  ASSERT_TRUE(loop_until([] { return shown_chooser() == nullptr; }));

  // The next dialog, an import, opens where that file went; cancelled, it answers nothing.
  answer.reset();
  dialogs->choose(commands::FileDialogKind::Open, "辞書を読み込む", "",
                  [&](std::optional<std::filesystem::path> path) { answer = std::move(path); });
  std::tie(chooser, folder) = shown_folder();
  ASSERT_NE(chooser, nullptr) << "no second dialog showed";
  EXPECT_EQ(folder, chosen_folder.path().string());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(loop_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace parlowen::platform_linux

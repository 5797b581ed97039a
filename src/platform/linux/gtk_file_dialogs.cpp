// The GTK file chooser; see gtk_file_dialogs.h.
#include "platform/linux/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace parlowen::platform_linux {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  (*done)(std::move(chosen));
  g_object_unref(dialog);  // the reference choose() kept for the dialog's life
}

void free_done(gpointer data, GClosure*) { delete static_cast<Done*>(data); }

// The program's window the dialog belongs to: the one the user last worked
// in, else the first that takes the focus (the pill never does).
GtkWindow* dialog_parent() {
  auto* application = GTK_APPLICATION(g_application_get_default());
  if (application == nullptr) return nullptr;
  if (GtkWindow* active = gtk_application_get_active_window(application); active != nullptr) return active;
  for (GList* w = gtk_application_get_windows(application); w != nullptr; w = w->next)
    if (gtk_window_get_accept_focus(GTK_WINDOW(w->data))) return GTK_WINDOW(w->data);
  return nullptr;
}

// Main thread only, like every GTK call: `last_folder_` is read and written
// on the event loop alone.
class GtkFileDialogs final : public commands::FileDialogs {
 public:
  void choose(commands::FileDialogKind kind, const std::string& title, const std::string& suggested_name,
              Done done) override {
    const bool save = kind == commands::FileDialogKind::Save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), dialog_parent(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    if (dialog == nullptr) return done(std::nullopt);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "CSV");
    gtk_file_filter_add_pattern(filter, "*.csv");
    gtk_file_filter_add_pattern(filter, "*.CSV");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    // Where the user last chose a file, else the home folder; never the
    // program's working folder, which GTK would show otherwise.
    std::error_code error;
    const std::filesystem::path start =
        !last_folder_->empty() && std::filesystem::is_directory(*last_folder_, error) ? *last_folder_
                                                                                     : std::filesystem::path(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    }
    Done remember = [last = last_folder_, done = std::move(done)](std::optional<std::filesystem::path> chosen) {
      if (chosen) *last = chosen->parent_path();
      done(std::move(chosen));
    };
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Done(std::move(remember)), free_done,
                          GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

 private:
  // The folder of the file chosen last; empty before the first choice. Shared
  // with the answer of a dialog that is still open.
  std::shared_ptr<std::filesystem::path> last_folder_ = std::make_shared<std::filesystem::path>();
};

}  // namespace

std::shared_ptr<commands::FileDialogs> make_gtk_file_dialogs() { return std::make_shared<GtkFileDialogs>(); }

}  // namespace parlowen::platform_linux

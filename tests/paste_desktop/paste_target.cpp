// A paste target for the desktop tests and the paste benchmark: one window
// with a GTK entry ("entry") or a WebKitGTK <textarea> ("webkit") that has the
// keyboard focus. It plays the user's other program too: given TARGET=FILE
// pairs it puts those files on the clipboard at start, as a program the user
// copied from would. A bare TARGET is offered but refused when asked for, as
// an owner that lists a target it cannot give does.
//
// Usage: paste_target entry|webkit OUT_DIR [TARGET=FILE | TARGET ...]
//   OUT_DIR/window  the X window id in decimal, written once the window is
//                   mapped and the field has the focus
//   OUT_DIR/text    the field's whole text, rewritten on every change
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::filesystem::path g_out;
bool g_loaded = false;  // the field is there (the web page has loaded)

struct ClipboardFile {
  std::string target;
  std::optional<std::string> bytes;  // nullopt: listed, refused when asked for
};
std::vector<ClipboardFile> g_clipboard;

void write_atomically(const std::string& name, const std::string& content) {
  const std::filesystem::path tmp = g_out / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::filesystem::rename(tmp, g_out / name);
}

void on_entry_changed(GtkEditable* editable, gpointer) {
  write_atomically("text", gtk_entry_get_text(GTK_ENTRY(editable)));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  write_atomically("text", text);
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_loaded = true;
}

void get_clipboard(GtkClipboard*, GtkSelectionData* data, guint index, gpointer) {
  const ClipboardFile& file = g_clipboard.at(index);
  if (!file.bytes) return;  // GTK answers a conversion that set no data with None
  gtk_selection_data_set(data, gdk_atom_intern(file.target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(file.bytes->data()), static_cast<gint>(file.bytes->size()));
}

void take_clipboard() {
  if (g_clipboard.empty()) return;
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < g_clipboard.size(); ++i)
    targets.push_back({const_cast<gchar*>(g_clipboard[i].target.c_str()), 0, static_cast<guint>(i)});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), get_clipboard, nullptr,
                              nullptr);
}

// Reports the window once it is mapped and the field has the focus.
gboolean report_window(gpointer window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!g_loaded || !gdk || !gtk_window_is_active(GTK_WINDOW(window))) return G_SOURCE_CONTINUE;
  write_atomically("window", std::to_string(gdk_x11_window_get_xid(gdk)));
  return G_SOURCE_REMOVE;
}

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<textarea id="t" autofocus style="width:95%;height:200px"></textarea>
<script>
const t = document.getElementById("t");
t.addEventListener("input", () => window.webkit.messageHandlers.changed.postMessage(t.value));
window.addEventListener("focus", () => t.focus());
t.focus();
</script>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s entry|webkit OUT_DIR [TARGET=FILE...]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  g_out = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      g_clipboard.push_back({arg, std::nullopt});
      continue;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    g_clipboard.push_back({arg.substr(0, eq), std::string(std::istreambuf_iterator<char>(in), {})});
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 240);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (mode == "webkit") {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "changed");
    g_signal_connect(content, "script-message-received::changed", G_CALLBACK(on_script_message), nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_grab_focus(view);
  } else {
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_entry_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_grab_focus(entry);
    g_loaded = true;
  }
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  take_clipboard();
  g_timeout_add(20, report_window, window);
  gtk_main();
  return 0;
}

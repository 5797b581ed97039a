// The tray icon as a StatusNotifierItem (libayatana-appindicator3), the
// current tray standard of Linux desktops. The state text becomes the
// indicator's title, since these hosts show no tooltip; hosts open the menu
// on any click, so the menu leads with the "open" entry (host_menu_order).
// Whether a host shows the icon is the indicator's "connected" property,
// which changes when a panel comes or goes.
//
// Threads: created on the main thread; set_status and set_menu queue their
// GTK work there; the handlers run there.
#include <libayatana-appindicator/app-indicator.h>

#include <gtk/gtk.h>

#include <mutex>

#include "platform/linux/factories.h"

namespace parlowen::platform_linux {
namespace {

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class IndicatorTray final : public app::TrayIcon, public std::enable_shared_from_this<IndicatorTray> {
 public:
  explicit IndicatorTray(const std::filesystem::path& icon_folder) {
    indicator_ = app_indicator_new("parlowen", "parlowen", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon_folder.empty()) app_indicator_set_icon_theme_path(indicator_, icon_folder.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&IndicatorTray::on_connection_changed), this);
    // An indicator needs a menu before a host shows it.
    GtkWidget* empty = gtk_menu_new();
    app_indicator_set_menu(indicator_, GTK_MENU(empty));
  }

  ~IndicatorTray() override {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }

  std::expected<void, std::string> set_status(std::string_view text) override {
    run_on_main([self = shared_from_this(), text = std::string(text)] {
      app_indicator_set_title(self->indicator_, text.c_str());
    });
    return {};
  }

  std::expected<void, std::string> set_menu(const std::vector<app::TrayMenuEntry>& entries) override {
    run_on_main([self = shared_from_this(), entries = app::host_menu_order(entries)] { self->build_menu(entries); });
    return {};
  }

  bool connected() override {
    gboolean value = FALSE;
    g_object_get(indicator_, "connected", &value, nullptr);
    return value != FALSE;
  }

  void on_menu(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
  }

  void on_connection(std::function<void(bool)> handler) override {
    std::lock_guard lock(mutex_);
    connection_handler_ = std::move(handler);
  }

 private:
  // A fresh menu each time, so setting the check marks fires no handler.
  void build_menu(const std::vector<app::TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const app::TrayMenuEntry& entry : entries) {
      GtkWidget* item = nullptr;
      const std::string* id = nullptr;
      if (const auto* check = std::get_if<app::TrayCheckItem>(&entry)) {
        item = gtk_check_menu_item_new_with_label(check->label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), check->checked);
        gtk_widget_set_sensitive(item, check->enabled);
        id = &check->id;
      } else if (const auto* plain = std::get_if<app::TrayPlainItem>(&entry)) {
        item = gtk_menu_item_new_with_label(plain->label.c_str());
        gtk_widget_set_sensitive(item, plain->enabled);
        id = &plain->id;
      } else {
        item = gtk_separator_menu_item_new();
      }
      if (id != nullptr) {
        g_object_set_data_full(G_OBJECT(item), "parlowen-id", g_strdup(id->c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "parlowen-id"));
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->menu_handler_;
    }
    if (handler && id != nullptr) handler(id);
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->connection_handler_;
    }
    if (handler) handler(connected != FALSE);
  }

  AppIndicator* indicator_ = nullptr;  // main thread only, apart from reading "connected"
  std::mutex mutex_;
  std::function<void(const std::string&)> menu_handler_;  // guarded by mutex_
  std::function<void(bool)> connection_handler_;          // guarded by mutex_
};

}  // namespace

std::shared_ptr<app::TrayIcon> make_tray_indicator(const std::filesystem::path& icon_folder) {
  return std::make_shared<IndicatorTray>(icon_folder);
}

}  // namespace parlowen::platform_linux

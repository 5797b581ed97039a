// The tray indicator against a small StatusNotifierWatcher on the session
// bus: the icon becomes connected when a host is there, shows the status
// text as its title, lists the menu with "open" first, and a click on an
// entry reaches the menu handler with the entry's id.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/status_notifier_watcher.h"
#include "desktop/test_display.h"
#include "platform/linux/factories.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libdbusmenu\nleak:libayatana\nleak:libfontconfig\nleak:libpango\nleak:libatk\n";
}

namespace parlowen::platform_linux {
namespace {

using FakeWatcher = testing::StatusNotifierWatcher;

// Runs the main loop until `condition` holds or 5 s have passed.
bool loop_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// A D-Bus call to the item, answered through the main loop.
GVariant* call_item(const FakeWatcher& watcher, const char* path, const char* interface, const char* method,
                    GVariant* parameters) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* result = nullptr;
  bool done = false;
  struct Pending {
    GVariant** result;
    bool* done;
  } pending{&result, &done};
  g_dbus_connection_call(
      bus, watcher.item_owner.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
      nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        *p->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        *p->done = true;
      },
      &pending);
  loop_until([&] { return done; });
  g_object_unref(bus);
  return result;
}

std::string item_property(const FakeWatcher& watcher, const char* name) {
  GVariant* reply = call_item(watcher, watcher.item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return "";
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string value;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH))
    value = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

// The labels and ids of the menu's top level, in order ("-" for a separator).
struct MenuItem {
  int id;
  std::string label;
};
std::vector<MenuItem> menu_items(const FakeWatcher& watcher, const std::string& menu_path) {
  const char* labels[] = {"label", "type", nullptr};
  GVariant* reply = call_item(watcher, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii^as)", 0, 1, labels));
  std::vector<MenuItem> items;
  if (reply == nullptr) return items;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    items.push_back({id, g_strcmp0(type, "separator") == 0 ? "-" : (label != nullptr ? label : "")});
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

class TrayIndicatorDesktop : public testing::DesktopTest {};

TEST_F(TrayIndicatorDesktop, ShowsStatusAndMenuAndReportsClicks) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  FakeWatcher watcher;
  auto tray = make_tray_indicator({});
  std::vector<bool> connections;
  std::vector<std::string> chosen;
  tray->on_connection([&](bool now) { connections.push_back(now); });
  tray->on_menu([&](const std::string& id) { chosen.push_back(id); });

  ASSERT_TRUE(loop_until([&] { return tray->connected() && !watcher.item_owner.empty(); }))
      << "the indicator never registered with the watcher";

  ASSERT_TRUE(tray->set_status("パルロウェン（準備完了）").has_value());
  ASSERT_TRUE(tray->set_menu({app::TrayCheckItem{"tray-formatting", "整形する", true, true}, app::TraySeparator{},
                              app::TrayPlainItem{"open", "画面を開く", true},
                              app::TrayPlainItem{"quit", "終了", true}})
                  .has_value());
  EXPECT_TRUE(loop_until([&] { return item_property(watcher, "Title") == "パルロウェン（準備完了）"; }));

  const std::string menu_path = item_property(watcher, "Menu");
  ASSERT_FALSE(menu_path.empty());
  std::vector<MenuItem> items;
  ASSERT_TRUE(loop_until([&] {
    items = menu_items(watcher, menu_path);
    return items.size() == 5;
  }));
  std::vector<std::string> labels;
  for (const MenuItem& item : items) labels.push_back(item.label);
  EXPECT_THAT(labels, ::testing::ElementsAre("画面を開く", "-", "整形する", "-", "終了"));

  GVariant* clicked = call_item(watcher, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", items[2].id, "clicked", g_variant_new_int32(0), 0u));
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(loop_until([&] { return !chosen.empty(); }));
  EXPECT_THAT(chosen, ::testing::ElementsAre("tray-formatting"));
  EXPECT_THAT(connections, ::testing::Contains(true));
  EXPECT_THAT(connections, ::testing::Not(::testing::Contains(false)));
}

}  // namespace
}  // namespace parlowen::platform_linux

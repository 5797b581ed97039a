#pragma once
// The panel the program's tray icon registers with, for the desktop tests that
// click the program's tray menu: a stand-in StatusNotifierWatcher served on a
// thread of its own, and the user's click on a menu entry over D-Bus.

#include <gio/gio.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "desktop/status_notifier_watcher.h"

namespace parlowen::testing {

class TrayPanel {
 public:
  TrayPanel() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      watcher_ = std::make_unique<StatusNotifierWatcher>();
      ready.set_value();
      g_main_loop_run(loop_);
      watcher_.reset();
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  ~TrayPanel() {
    on_loop([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  // Clicks the menu entry labelled `label`; false when the icon or the entry is not there.
  bool click(const std::string& label) {
    std::string owner;
    std::string path;
    on_loop([&] {
      owner = watcher_->item_owner;
      path = watcher_->item_path;
    });
    if (owner.empty()) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto call = [&](const std::string& object, const char* iface, const char* method, GVariant* args) {
      return g_dbus_connection_call_sync(bus, owner.c_str(), object.c_str(), iface, method, args, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    };
    bool clicked = false;
    if (GVariant* menu = call(path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"))) {
      GVariant* boxed = nullptr;
      g_variant_get(menu, "(v)", &boxed);
      const std::string menu_path = g_variant_get_string(boxed, nullptr);
      const char* properties[] = {"label", nullptr};
      if (GVariant* layout = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, 1, properties))) {
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children) && !clicked; ++i) {
          GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
          gint32 id = 0;
          g_variant_get_child(child, 0, "i", &id);
          GVariant* entry = g_variant_get_child_value(child, 1);
          const gchar* text = nullptr;
          if (g_variant_lookup(entry, "label", "&s", &text) && label == text) {
            if (GVariant* done = call(menu_path, "com.canonical.dbusmenu", "Event",
                                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u))) {
              g_variant_unref(done);
              clicked = true;
            }
          }
          g_variant_unref(entry);
          g_variant_unref(child);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
      }
      g_variant_unref(boxed);
      g_variant_unref(menu);
    }
    g_object_unref(bus);
    return clicked;
  }

 private:
  // Runs `fn` on the panel's thread and waits for it.
  void on_loop(std::function<void()> fn) {
    std::promise<void> done;
    auto task = [&] {
      fn();
      done.set_value();
    };
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          (*static_cast<decltype(task)*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    done.get_future().wait();
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::unique_ptr<StatusNotifierWatcher> watcher_;
  std::thread thread_;
};

}  // namespace parlowen::testing

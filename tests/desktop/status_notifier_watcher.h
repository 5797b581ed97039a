#pragma once
// A stand-in StatusNotifierWatcher for the desktop tests of the tray.

#include <gio/gio.h>

#include <string>

namespace parlowen::testing {

inline constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Plays the panel: owns the watcher's name on the session bus (through the
// thread-default main context at construction) and remembers the item that
// registers. Its fields are written on that context's thread.
struct StatusNotifierWatcher {
  std::string item_owner;  // the item's bus name
  std::string item_path;   // its object path
  guint owner_id = 0;
  guint registration = 0;
  GDBusNodeInfo* info = nullptr;

  StatusNotifierWatcher() {
    info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    owner_id = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                              &StatusNotifierWatcher::on_bus, nullptr, nullptr, this, nullptr);
  }
  ~StatusNotifierWatcher() {
    g_bus_unown_name(owner_id);
    g_dbus_node_info_unref(info);
  }

  static void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    static const GDBusInterfaceVTable vtable = {&StatusNotifierWatcher::on_call, &StatusNotifierWatcher::on_get, nullptr, {}};
    self->registration = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", self->info->interfaces[0],
                                                           &vtable, self, nullptr, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* path = nullptr;
      g_variant_get(parameters, "(&s)", &path);
      self->item_owner = sender;
      self->item_path = path != nullptr && path[0] == '/' ? path : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

}  // namespace parlowen::testing

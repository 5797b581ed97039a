// The accessibility bus over a private D-Bus connection; see atspi_bus.h.
#include "platform/linux/atspi_bus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace parlowen::platform_linux {
namespace {

constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";
constexpr const char* kTextIface = "org.a11y.atspi.Text";
constexpr gint32 kMaxTextChars = 1'000'000;
constexpr gint32 kMaxChildren = 10'000;

struct VariantUnref {
  void operator()(GVariant* v) const noexcept {
    if (v != nullptr) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant call_sync(GDBusConnection* c, const char* bus, const char* path, const char* iface, const char* method,
                  GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(c, bus, path, iface, method, args, reply_type,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kAtspiCallTimeoutMs, nullptr, &error));
  g_clear_error(&error);
  return reply;
}

Variant call(GDBusConnection* c, const Accessible& a, const char* iface, const char* method, GVariant* args,
             const GVariantType* reply_type) {
  return call_sync(c, a.bus.c_str(), a.path.c_str(), iface, method, args, reply_type);
}

// The value of property `name` of `iface`, unboxed; null on any error.
Variant property(GDBusConnection* c, const Accessible& a, const char* iface, const char* name) {
  Variant reply = call(c, a, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                       G_VARIANT_TYPE("(v)"));
  if (!reply) return nullptr;
  Variant boxed(g_variant_get_child_value(reply.get(), 0));
  return Variant(g_variant_get_variant(boxed.get()));
}

std::optional<std::string> bus_address() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && *env != '\0') return std::string(env);
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (session == nullptr) return std::nullopt;
  Variant reply = call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                            G_VARIANT_TYPE("(s)"));
  g_object_unref(session);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

}  // namespace

void AtspiBus::Unref::operator()(GDBusConnection* c) const noexcept {
  if (c != nullptr) g_object_unref(c);
}

std::optional<AtspiBus> AtspiBus::connect() {
  const std::optional<std::string> address = bus_address();
  if (!address) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (c == nullptr) return std::nullopt;
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return AtspiBus(c);
}

std::optional<Accessible> AtspiBus::application_of(std::uint32_t pid) const {
  const Accessible desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  for (Accessible& app : children_of(desktop)) {
    Variant reply = call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              g_variant_new("(s)", app.bus.c_str()), G_VARIANT_TYPE("(u)"));
    guint32 app_pid = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &app_pid);
    if (reply && app_pid == pid) return std::move(app);
  }
  return std::nullopt;
}

// Child by child, as libatspi does: for a web view GetChildren leaves out the
// document the web process serves, GetChildAtIndex reaches it.
std::vector<Accessible> AtspiBus::children_of(const Accessible& a) const {
  std::vector<Accessible> children;
  Variant count = property(connection_.get(), a, kAccessibleIface, "ChildCount");
  if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return children;
  const gint32 n = std::min(g_variant_get_int32(count.get()), kMaxChildren);
  for (gint32 i = 0; i < n; ++i) {
    Variant reply = call(connection_.get(), a, kAccessibleIface, "GetChildAtIndex", g_variant_new("(i)", i),
                         G_VARIANT_TYPE("((so))"));
    if (!reply) continue;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "((&s&o))", &bus, &path);
    if (std::string_view(path) != "/org/a11y/atspi/null") children.push_back({bus, path});
  }
  return children;
}

std::optional<AtspiRole> AtspiBus::role_of(const Accessible& a) const {
  Variant reply = call(connection_.get(), a, kAccessibleIface, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
  if (!reply) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  return static_cast<AtspiRole>(role);
}

bool AtspiBus::has_state(const Accessible& a, AtspiStateType state) const {
  Variant reply = call(connection_.get(), a, kAccessibleIface, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (!reply) return false;
  Variant words(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
  const auto n = static_cast<gsize>(state);
  return n / 32 < count && (bits[n / 32] & (1U << (n % 32))) != 0;
}

std::string AtspiBus::name_of(const Accessible& a) const {
  Variant value = property(connection_.get(), a, kAccessibleIface, "Name");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(value.get(), nullptr);
}

std::optional<std::string> AtspiBus::text_of(const Accessible& a) const {
  // Asking an object without the interface for its text makes its program log an assertion.
  if (!has_interface(a, kTextIface)) return std::nullopt;
  Variant count = property(connection_.get(), a, kTextIface, "CharacterCount");
  if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  const gint32 characters = g_variant_get_int32(count.get());
  if (characters < 0) return std::nullopt;
  Variant reply = call(connection_.get(), a, kTextIface, "GetText",
                       g_variant_new("(ii)", 0, std::min(characters, kMaxTextChars)), G_VARIANT_TYPE("(s)"));
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text);
}

bool AtspiBus::has_interface(const Accessible& a, std::string_view iface) const {
  Variant reply = call(connection_.get(), a, kAccessibleIface, "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) found = found || iface == name;
  g_variant_iter_free(iter);
  return found;
}

}  // namespace parlowen::platform_linux

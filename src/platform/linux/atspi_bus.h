#pragma once
// A client of the accessibility bus (AT-SPI 2) over a private D-Bus
// connection: the accessible objects of other programs, their roles, states,
// names and texts, read with plain method calls and no cache.
//
// Why not libatspi: it is not thread-safe and, in a process that runs a GTK
// main loop, shares its bus connection with GTK's accessibility bridge, whose
// messages the main thread dispatches meanwhile; called from another thread
// its calls stalled for seconds and could answer from a stale cache. A
// private connection has its own queue: its calls are safe from any thread
// and each waits for its own reply only, for at most kAtspiCallTimeoutMs.
//
// Every call answers "nothing" (empty, nullopt, false) when the object or its
// program is gone or does not have the interface asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <atspi/atspi-constants.h>

typedef struct _GDBusConnection GDBusConnection;

namespace parlowen::platform_linux {

inline constexpr int kAtspiCallTimeoutMs = 3000;

// An accessible object: its program's name on the bus and its object path.
struct Accessible {
  std::string bus;
  std::string path;
  [[nodiscard]] bool empty() const { return bus.empty(); }
  friend bool operator==(const Accessible&, const Accessible&) = default;
};

class AtspiBus {
 public:
  // Connects to the accessibility bus ($AT_SPI_BUS_ADDRESS, else the address
  // the bus launcher gives on the session bus); nullopt when it cannot.
  [[nodiscard]] static std::optional<AtspiBus> connect();

  // The accessible application served by process `pid`.
  [[nodiscard]] std::optional<Accessible> application_of(std::uint32_t pid) const;
  [[nodiscard]] std::vector<Accessible> children_of(const Accessible& a) const;
  [[nodiscard]] std::optional<AtspiRole> role_of(const Accessible& a) const;
  [[nodiscard]] bool has_state(const Accessible& a, AtspiStateType state) const;
  [[nodiscard]] std::string name_of(const Accessible& a) const;
  // The whole text of its Text interface, at most 1 000 000 characters.
  [[nodiscard]] std::optional<std::string> text_of(const Accessible& a) const;
  // Whether it implements the D-Bus interface `iface` ("org.a11y.atspi.Text").
  [[nodiscard]] bool has_interface(const Accessible& a, std::string_view iface) const;

 private:
  struct Unref {
    void operator()(GDBusConnection* c) const noexcept;
  };
  explicit AtspiBus(GDBusConnection* connection) : connection_(connection) {}
  std::unique_ptr<GDBusConnection, Unref> connection_;
};

}  // namespace parlowen::platform_linux

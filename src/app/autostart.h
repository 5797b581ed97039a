#pragma once
// Start at login: the per-user entry that starts the program with
// "--autostart" when the user logs in, kept in line with the setting.
//
//   AutostartService  the seam: ask whether the entry exists, add, remove.
//   XdgAutostart      the XDG implementation: a desktop entry file in
//                     $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
//   sync_autostart    makes the entry follow the wanted state.
//
// Threads: any thread; two syncs may overlap and the last write wins.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace parlowen::app {

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  // Whether the entry exists; the error text when that cannot be told.
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
  // Adds (or rewrites) the entry; the error text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; a missing entry is success.
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

// Makes the entry exist exactly when `wanted`. Nothing is written when the
// entry already matches. When its state cannot be read, logs
// "自動起動の登録の状態を読めません（設定のとおりに書き直します）: {}" and writes
// anyway. A failed change answers "自動起動の登録を変えられません: {}" (not logged
// here: the caller logs it or answers its own code).
[[nodiscard]] std::expected<void, std::string> sync_autostart(AutostartService& service, bool wanted);

class XdgAutostart final : public AutostartService {
 public:
  // `entry`: the desktop entry file; `program`: the absolute path it starts.
  XdgAutostart(std::filesystem::path entry, std::filesystem::path program)
      : entry_(std::move(entry)), program_(std::move(program)) {}

  // Enabled: the entry exists and is not switched off by the desktop
  // ("Hidden=true" or "X-GNOME-Autostart-enabled=false" in its
  // [Desktop Entry] group). An entry that starts another program (its Exec
  // line differs) fails as unreadable, so that a sync writes it either way.
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  [[nodiscard]] const std::filesystem::path& entry_path() const { return entry_; }

 private:
  const std::filesystem::path entry_;
  const std::filesystem::path program_;
};

// The entry of this user and this program: parlowen.desktop in
// $XDG_CONFIG_HOME/autostart (an unset or relative XDG_CONFIG_HOME means
// $HOME/.config), starting the running executable by its stable path
// (stable_program_path). Fails when neither variable gives a folder or the
// executable's path cannot be read.
[[nodiscard]] std::expected<std::unique_ptr<XdgAutostart>, std::string> make_xdg_autostart();

// The path that keeps starting the installed program after an update: for an
// executable <root>/<version>/bin/<name> whose <root>/current link leads to an
// executable of that name, <root>/current/bin/<name>; otherwise the
// executable's own path.
[[nodiscard]] std::filesystem::path stable_program_path(const std::filesystem::path& executable);

// The desktop entry's text for `program`: its Exec line quotes the path as
// the Desktop Entry format asks (backslash, quote, backquote and dollar
// escaped inside double quotes, then backslashes doubled again as a string
// value, and "%" written "%%"), followed by " --autostart". Fails for a path
// holding a line break or a control character, which the format cannot carry.
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& program);

}  // namespace parlowen::app

// Start at login; see autostart.h.
#include "app/autostart.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/log.h"

namespace parlowen::app {

std::expected<void, std::string> sync_autostart(AutostartService& service, bool wanted) {
  const std::expected<bool, std::string> state = service.is_enabled();
  if (state && *state == wanted) return {};
  if (!state) log_fmt("自動起動の登録の状態を読めません（設定のとおりに書き直します）: {}", state.error());
  const std::expected<void, std::string> changed = wanted ? service.enable() : service.disable();
  if (!changed) return std::unexpected(fmt::format("自動起動の登録を変えられません: {}", changed.error()));
  return {};
}

std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& program) {
  std::string quoted = "\"";
  for (const char c : program.native()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected(fmt::format("プログラムのパスに制御文字があります: {}", program.string()));
    switch (c) {
      // Escaped inside the quotes, then the backslash doubled as a string value.
      case '"': case '`': case '$': quoted += "\\\\"; quoted += c; break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Parlowen\n"
      "Exec={} --autostart\n"
      "Icon=parlowen\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quoted);
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(entry_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return std::filesystem::exists(status);
}

std::expected<void, std::string> XdgAutostart::enable() {
  const auto text = autostart_entry_text(program_);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", entry_.parent_path().string(), ec.message()));
  if (const auto written = write_file_atomically(entry_, *text); !written)
    return std::unexpected(fmt::format("{}: {}", entry_.string(), display_text(written.error())));
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);  // false without error when it is missing
  if (ec) return std::unexpected(fmt::format("{}: {}", entry_.string(), ec.message()));
  return {};
}

std::expected<std::unique_ptr<XdgAutostart>, std::string> make_xdg_autostart() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return std::unexpected(std::string("設定フォルダーの場所がわかりません（XDG_CONFIG_HOME も HOME もありません）"));
  }
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("/proc/self/exe: {}", ec.message()));
  return std::make_unique<XdgAutostart>(config / "autostart" / "parlowen.desktop", program);
}

}  // namespace parlowen::app

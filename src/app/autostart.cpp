// Start at login; see autostart.h.
#include "app/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string_view>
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
      "Name[ja]=パルロウェン\n"
      "Comment=Offline voice typing\n"
      "Comment[ja]=オフラインの音声入力\n"
      "Exec={} --autostart\n"
      "Icon=parlowen\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quoted);
}

namespace {

// The keys of the [Desktop Entry] group, values unescaped only as far as the
// comparisons below need (none of them holds an escape).
std::map<std::string, std::string> desktop_entry_keys(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_group || line.starts_with('#') || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    keys.emplace(std::string(key), std::string(value));
  }
  return keys;
}

}  // namespace

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(entry_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!std::filesystem::exists(status)) return false;
  const auto text = read_file(entry_);
  if (!text) return std::unexpected(fmt::format("{}: {}", entry_.string(), text.error().message()));
  const auto keys = desktop_entry_keys(*text);
  const auto value = [&keys](const char* key) {
    const auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") return false;
  const auto wanted = autostart_entry_text(program_);
  if (!wanted) return std::unexpected(wanted.error());
  const std::string wanted_exec = desktop_entry_keys(*wanted).at("Exec");
  if (value("Exec") != wanted_exec)
    return std::unexpected(fmt::format("登録が別のプログラムを起動します（Exec={}）", value("Exec")));
  return true;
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
  return std::make_unique<XdgAutostart>(config / "autostart" / "parlowen.desktop", stable_program_path(program));
}

std::filesystem::path stable_program_path(const std::filesystem::path& executable) {
  const std::filesystem::path bin = executable.parent_path();
  const std::filesystem::path root = bin.parent_path().parent_path();
  if (bin.filename() != "bin" || root.empty()) return executable;
  const std::filesystem::path stable = root / "current" / "bin" / executable.filename();
  std::error_code ec;
  if (!std::filesystem::is_symlink(root / "current", ec) ||
      !std::filesystem::is_regular_file(stable, ec) || ::access(stable.c_str(), X_OK) != 0)
    return executable;
  return stable;
}

}  // namespace parlowen::app

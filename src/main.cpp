// Process entry. For now it finds the data folder, loads the settings from
// it, reports them on one line and exits.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/log.h"
#include "settings/settings_store.h"

namespace {

// $XDG_DATA_HOME/parlowen, or ~/.local/share/parlowen when the variable is
// unset, empty or relative; empty when there is no home either.
std::filesystem::path data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / "parlowen";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "parlowen";
  return {};
}

}  // namespace

int main() {
  using namespace parlowen;
  const std::filesystem::path folder = data_folder();
  if (folder.empty()) {
    log_line("データディレクトリを作れません: HOME も XDG_DATA_HOME もありません");
    return EXIT_FAILURE;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) log_fmt("データディレクトリを作れません: {}", ec.message());

  const settings::SettingsStore store = settings::load_settings(folder / "settings.json");
  const settings::Settings s = store.settings_snapshot();
  fmt::print("Parlowen: settings from {} (hotkey {}, {}{})\n", store.path().string(), s.hotkey,
             settings::hotkey_mode_text(s.hotkey_mode), store.persist() ? "" : ", not saved");
  return EXIT_SUCCESS;
}

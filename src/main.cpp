// Process entry. For now it finds (and if needed moves) the data folder, loads the settings from
// it, reports them on one line and exits.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/log.h"
#include "data_location/data_folder.h"
#include "settings/settings_store.h"

int main() {
  using namespace parlowen;
  // Finds the data folder, moving it from the old place once when needed.
  const auto resolved = data_location::resolve_data_folder();
  if (!resolved) {
    log_line(data_location::display_text(resolved.error()));
    log_line("パルロウェンの起動に失敗しました");
    return EXIT_FAILURE;
  }
  const std::filesystem::path folder = *resolved;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) log_fmt("データディレクトリを作れません: {}", ec.message());

  const settings::SettingsStore store = settings::load_settings(folder / "settings.json");
  const settings::Settings s = store.settings_snapshot();
  fmt::print("Parlowen: settings from {} (hotkey {}, {}{})\n", store.path().string(), s.hotkey,
             settings::hotkey_mode_text(s.hotkey_mode), store.persist() ? "" : ", not saved");
  return EXIT_SUCCESS;
}

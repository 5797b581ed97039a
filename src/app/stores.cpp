// The stores behind the home record; see stores.h.
#include "app/stores.h"

#include <stdexcept>
#include <system_error>

#include "common/log.h"
#include "common/private_files.h"
#include "history/history_access.h"

namespace parlowen::app {

std::expected<std::vector<asr::TermEntry>, std::string> DictionaryStoreAccess::list_terms() {
  auto entries = store_->list_dictionary_entries();
  if (!entries) return std::unexpected(dictionary::display_text(entries.error()));
  std::vector<asr::TermEntry> terms;
  terms.reserve(entries->size());
  for (dictionary::DictionaryEntry& entry : *entries) terms.push_back({std::move(entry.canonical_form), entry.enabled});
  return terms;
}

namespace {
std::shared_ptr<dictionary::DictionaryStore> open_dictionary_or_in_memory(const std::filesystem::path& path) {
  auto opened = dictionary::open_dictionary(path);
  if (opened) return std::move(*opened);
  log_fmt("{}。この実行の間だけ辞書をメモリに持ちます", dictionary::display_text(opened.error()));
  auto in_memory = dictionary::open_dictionary_in_memory();
  if (!in_memory) throw std::logic_error("メモリ上の辞書は開ける");
  return std::move(*in_memory);
}
}  // namespace

Storage open_storage(const std::filesystem::path& data_folder) {
  // An existing folder was narrowed by the data-folder resolution, which
  // reported it when that failed; only a missing one is made here.
  std::error_code ec;
  if (!std::filesystem::is_directory(data_folder, ec)) {
    if (auto made = make_private_folder(data_folder); !made)
      log_fmt("データディレクトリを作れません: {}", made.error().message());
  }

  const std::filesystem::path database = data_folder / "history.sqlite3";
  Storage storage;
  storage.history = history::open_history_or_in_memory(database);
  storage.dictionary = open_dictionary_or_in_memory(database);
  // The store can be neither copied nor moved: built in place from the loader's result.
  storage.settings = std::shared_ptr<settings::SettingsStore>(
      new settings::SettingsStore(settings::load_settings(data_folder / "settings.json")));
  storage.home = home::new_home_state(std::make_shared<history::HistoryStoreAccess>(storage.history),
                                      std::make_shared<SettingsStoreAccess>(storage.settings),
                                      std::make_shared<DictionaryStoreAccess>(storage.dictionary));
  return storage;
}

}  // namespace parlowen::app

#pragma once
// Store and settings errors turned into the page's short codes: each helper
// writes the error's text on a line of its own, then returns the code.
//
// Any thread.

#include <string>

#include "dictionary/store.h"
#include "home/store_access.h"
#include "settings/settings.h"

namespace parlowen::commands {

// "history".
[[nodiscard]] std::string history_error_code(const home::HistoryFailure& error);
// "settings".
[[nodiscard]] std::string settings_error_code(const settings::SettingsError& error);
// "invalid", "not-found", "unreadable" or "dictionary".
[[nodiscard]] std::string dictionary_error_code(const dictionary::DictionaryError& error);

}  // namespace parlowen::commands

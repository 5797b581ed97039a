// Error codes for the page; see error_codes.h.
#include "commands/error_codes.h"

#include "common/log.h"

namespace parlowen::commands {

std::string history_error_code(const home::HistoryFailure& error) {
  log_line(display_text(error));
  return "history";
}

std::string settings_error_code(const settings::SettingsError& error) {
  log_line(display_text(error));
  return "settings";
}

std::string dictionary_error_code(const dictionary::DictionaryError& error) {
  log_line(display_text(error));
  return std::string(page_error_code(error));
}

}  // namespace parlowen::commands

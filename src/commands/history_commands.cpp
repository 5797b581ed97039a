// The history and missed-pair commands; see history_commands.h.
#include "commands/history_commands.h"

#include <array>
#include <string>
#include <variant>

#include "commands/command_time.h"
#include "commands/error_codes.h"
#include "commands/home_commands.h"
#include "common/log.h"
#include "dictionary/store.h"
#include "history/edit_prompts.h"
#include "history/history_access.h"
#include "history/history_store.h"
#include "home/home_state.h"

namespace parlowen::commands {
namespace {

using history::HistoryStore;

// Wraps the store error's text in the HistoryFailure that history_error_code takes, so the text is
// logged there and the page sees only the short code.
std::string history_code(const history::HistoryError& error) {
  return history_error_code(home::HistoryFailure{history::display_text(error)});
}

void list_history(Call& call) {
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  // `entries` is an expected: an error means the read failed, while an empty history is a success
  // and answers an empty list.
  const auto entries = history_store->list_history_entries();
  if (!entries) return call.reply->error(history_code(entries.error()));
  // Starts as an array, not a default JSON value, so that an empty history answers `[]` and not
  // `null`.
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : *entries) list.push_back(history::history_entry_to_json(entry));
  call.reply->ok(std::move(list));
}

void delete_history(Call& call) {
  const auto id = call.in.i64("id");
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  // `*id` may be read because ok() held: i64() returns nothing only after recording an error, and
  // that would have ended the call above.
  const auto done = history::delete_history_and_notify(*history_store, *call.app.shell, *id);
  if (!done) return call.reply->error(history_code(done.error()));
  call.reply->ok(nullptr);
}

void clear_history(Call& call) {
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto done = history::clear_history_and_notify(*history_store, *call.app.shell);
  if (!done) return call.reply->error(history_code(done.error()));
  call.reply->ok(nullptr);
}

// Needs both stores, since the pending pairs are worked out from the dictionary as well as the
// history. The first store that fails to read decides the error.
void list_missed_pairs(Call& call) {
  const auto dictionary_store = store_input<dictionary::DictionaryStore>(call.in);
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto pairs = history::list_pending_missed_pairs(*dictionary_store, *history_store);
  if (!pairs) {
    // This error can be formatted as it stands, so it is logged here and the code is given
    // directly instead of going through history_code.
    log_fmt("辞書の登録候補を読めません: {}", pairs.error());
    return call.reply->error("history");
  }
  auto list = nlohmann::ordered_json::array();
  for (const auto& pair : *pairs) list.push_back(history::edit_prompt_pair_to_json(pair));
  call.reply->ok(std::move(list));
}

// The body's three failure kinds, in their order.
constexpr std::array<const char*, 3> kRegisterCodes = {"not_found", "dictionary", "history"};

// Reads the two texts before the stores, so a bad argument is reported ahead of a missing record.
// The registration itself reports one of three failure kinds, which are turned into page codes by
// position.
void register_missed_pair(Call& call) {
  const auto before = call.in.text("beforeForm");
  const auto after = call.in.text("afterForm");
  const auto dictionary_store = store_input<dictionary::DictionaryStore>(call.in);
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto registered = history::register_missed_pair_body(*dictionary_store, *history_store, *before, *after,
                                                             unix_ms_or_zero(*system_clock()));
  if (!registered) {
    // The error's alternative index selects the code: index 0 gives "not_found", 1 "dictionary"
    // and 2 "history". kRegisterCodes must therefore change together with the order of the
    // alternatives, as a swap would still compile. An index past 2 makes at() throw
    // std::out_of_range instead of reading beyond the array.
    const char* code = kRegisterCodes.at(registered.error().index());
    log_fmt("辞書の登録候補を登録できません: {}", code);
    return call.reply->error(code);
  }
  // The page gets a boolean: true when the registration's kind is DisabledEntry, false for any
  // other successful kind.
  call.reply->ok(registered->kind == history::PairRegistration::Kind::DisabledEntry);
}

// Two separate store writes, each with its own error answer. Nothing here undoes the first when
// the second fails.
void delete_missed_pair(Call& call) {
  const auto before = call.in.text("beforeForm");
  const auto after = call.in.text("afterForm");
  const auto history_store = store_input<HistoryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  HistoryStore& store = *history_store;
  // Dismissed first, so that a failed deletion still keeps the pair from
  // being offered again.
  if (const auto dismissed = store.dismiss_edit_prompt(*before, *after, unix_ms_or_zero(*system_clock()));
      !dismissed)
    return call.reply->error(history_code(dismissed.error()));
  // Reached only once the dismissal has succeeded. An error here still reports failure to the page
  // although the dismissal stands; calling the command again runs both steps anew.
  if (const auto deleted = store.delete_missed_edit_prompt(*before, *after); !deleted)
    return call.reply->error(history_code(deleted.error()));
  call.reply->ok(nullptr);
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"list_history", CommandKind::Task, list_history},
    {"delete_history", CommandKind::Task, delete_history},
    {"clear_history", CommandKind::Task, clear_history},
    {"list_missed_pairs", CommandKind::Task, list_missed_pairs},
    {"register_missed_pair", CommandKind::Task, register_missed_pair},
    {"delete_missed_pair", CommandKind::Task, delete_missed_pair},
});

}  // namespace

// The span points into the constexpr table, which has static storage, so callers may keep it for
// the life of the program.
std::span<const CommandSpec> history_command_table() { return kCommands; }

}  // namespace parlowen::commands

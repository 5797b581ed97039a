// The history store's faces towards the home record and the page; see history_access.h.
#include "history/history_access.h"

#include <stdexcept>

#include "common/log.h"

namespace parlowen::history {
namespace {

// The store operation runs while the caller evaluates the `done` argument, so its lock is already
// released before anything is emitted. A failure passes straight through without an event.
std::expected<void, HistoryError> notify_home(std::expected<void, HistoryError> done, EventSink& events) {
  if (!done) return done;
  if (auto sent = events.emit_to("main", "home-updated", nullptr); !sent)
    log_fmt("ホームの更新を知らせられません: {}", sent.error());
  // Reached whether or not the emit worked: the rows are already changed, so a lost event must not
  // be reported as a failed deletion.
  return {};
}

}  // namespace

std::expected<std::optional<nlohmann::ordered_json>, home::HistoryFailure> HistoryStoreAccess::latest_entry_json()
    const {
  auto latest = store_->latest_history_entry();
  if (!latest) return std::unexpected(home::HistoryFailure{display_text(latest.error())});
  // An empty history is a success holding nullopt, kept apart from the failed read above.
  if (!*latest) return std::nullopt;
  return history_entry_to_json(**latest);
}

std::expected<void, home::HistoryFailure> HistoryStoreAccess::set_history_outcome(std::int64_t id,
                                                                                 std::string_view outcome) {
  // The text is converted before the store is called, so an unknown outcome throws with no row
  // touched; database failures are returned, not thrown.
  const std::optional<Outcome> known = outcome_from_text(outcome);
  if (!known) throw std::invalid_argument("not a history outcome");
  auto written = store_->set_history_outcome(id, *known);
  if (!written) return std::unexpected(home::HistoryFailure{display_text(written.error())});
  return {};
}

std::expected<void, HistoryError> clear_history_and_notify(HistoryStore& store, EventSink& events) {
  return notify_home(store.clear_history_tables(), events);
}

std::expected<void, HistoryError> delete_history_and_notify(HistoryStore& store, EventSink& events,
                                                           std::int64_t id) {
  return notify_home(store.delete_history_entry(id), events);
}

}  // namespace parlowen::history

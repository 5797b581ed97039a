#pragma once
// The history store behind the home record's narrow HistoryAccess face, and
// the bodies of the page's two deleting commands, which tell the main window
// to read the home screen again.
//
// Threads: every function may be called from any thread; each takes the
// history store's lock for the store operation only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/event_sink.h"
#include "history/history_store.h"
#include "home/store_access.h"

namespace parlowen::history {

class HistoryStoreAccess final : public home::HistoryAccess {
 public:
  explicit HistoryStoreAccess(std::shared_ptr<HistoryStore> store) : store_(std::move(store)) {}

  [[nodiscard]] bool persisted() const override { return store_->persistent(); }
  // The newest entry as history_entry_to_json writes it; a failed read gives
  // the error's display text.
  [[nodiscard]] std::expected<std::optional<nlohmann::ordered_json>, home::HistoryFailure> latest_entry_json()
      const override;
  // `outcome` must be one of the outcome texts ("pasted", "held-escape", ...);
  // any other text is an internal fault (std::invalid_argument).
  [[nodiscard]] std::expected<void, home::HistoryFailure> set_history_outcome(std::int64_t id,
                                                                             std::string_view outcome) override;

 private:
  const std::shared_ptr<HistoryStore> store_;  // never null
};

// Empties the history and both pair tables (clear_history_tables); on success
// emits "home-updated" (no payload) to the window "main". A failed emit is
// logged as "ホームの更新を知らせられません: {}" and still succeeds; a store
// failure is returned unchanged and nothing is emitted.
[[nodiscard]] std::expected<void, HistoryError> clear_history_and_notify(HistoryStore& store,
                                                                        EventSink& events);
// The same for deleting one row (delete_history_entry).
[[nodiscard]] std::expected<void, HistoryError> delete_history_and_notify(HistoryStore& store,
                                                                         EventSink& events,
                                                                         std::int64_t id);

}  // namespace parlowen::history

#pragma once
// The program's shared application record and the home-screen snapshot built
// from it.
//
// Threads
//   One HomeState per process, shared by reference count between the shell,
//   the page commands, the controller, the tray and the update loop.
// Locks
//   Each store keeps its own lock. update_mutex_ guards update_status_ and is
//   always taken alone. The flags and the failure counter are atomics read and
//   written without a lock; their writers emit "home-updated" themselves.
//   build_home_snapshot takes the settings lock, the update-status lock and
//   the history lock one after the other, never two at once.
// Invariants
//   The three stores are set at construction and never replaced.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "home/store_access.h"
#include "update/update_status.h"

namespace parlowen::home {

class HomeState {
 public:
  HomeState(std::shared_ptr<HistoryAccess> history, std::shared_ptr<SettingsAccess> settings,
            std::shared_ptr<DictionaryAccess> dictionary);
  HomeState(const HomeState&) = delete;
  HomeState& operator=(const HomeState&) = delete;

  [[nodiscard]] SettingsAccess& settings() const { return *settings_; }
  [[nodiscard]] HistoryAccess& history() const { return *history_; }
  [[nodiscard]] DictionaryAccess& dictionary() const { return *dictionary_; }

  // A copy of the update status, taken under its lock. Never fails.
  [[nodiscard]] update::UpdateStatus update_status_snapshot() const;

  // Runs `change(status)` under the update-status lock and returns its result:
  // the one way the updater's read-modify-write operations reach the status.
  // `change` must not take other locks.
  template <typename F>
  decltype(auto) with_update_status(F&& change) {
    std::lock_guard lock(update_mutex_);
    return std::forward<F>(change)(update_status_);
  }

  // Consecutive failures of the language-model clean-up (0 to 3), shared with
  // the language-model formatter.
  const std::shared_ptr<std::atomic<std::uint32_t>> llm_failure_count =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::atomic<bool> update_loop_started{false};
  std::atomic<bool> microphone_unavailable{false};
  std::atomic<bool> llm_suspended{false};

 private:
  const std::shared_ptr<HistoryAccess> history_;
  const std::shared_ptr<SettingsAccess> settings_;
  const std::shared_ptr<DictionaryAccess> dictionary_;
  mutable std::mutex update_mutex_;
  update::UpdateStatus update_status_;  // guarded by update_mutex_
};

// Builds the shared record around the three stores; every other member takes
// its initial value (update status "not-checked", flags false, count 0).
// Never fails. The stores must not be null.
[[nodiscard]] std::shared_ptr<HomeState> new_home_state(std::shared_ptr<HistoryAccess> history,
                                                        std::shared_ptr<SettingsAccess> settings,
                                                        std::shared_ptr<DictionaryAccess> dictionary);

// What the home screen shows. The four live flags (hotkey_paused, recording,
// preparing, can_repaste) are false here; the get_home command fills them in.
struct HomeSnapshot {
  bool first_run = false;
  bool history_unsaved = false;
  bool settings_unsaved = false;
  bool microphone_unavailable = false;
  bool formatting_enabled = false;
  bool dictionary_enabled = false;
  std::string hotkey;
  HotkeyMode hotkey_mode = HotkeyMode::Toggle;
  bool hotkey_paused = false;
  bool recording = false;
  bool preparing = false;
  bool can_repaste = false;
  bool llm_suspended = false;
  bool llm_failing = false;
  update::UpdateStatus update;
  std::optional<nlohmann::ordered_json> latest;  // the newest history entry's JSON
};

// The hotkey text as shown: the setting's text when it parses as a hotkey,
// else "Ctrl+Shift+Space" (the hotkey module's normalize_hotkey).
using HotkeyNormalizer = std::function<std::string(std::string_view)>;

// Reads the record into a snapshot: one settings snapshot first, then the
// flags, the update status and the newest history entry. Fails only when the
// history read fails. Any thread (the get_home command runs it on a worker).
[[nodiscard]] std::expected<HomeSnapshot, HistoryFailure>
build_home_snapshot(const HomeState& home, const HotkeyNormalizer& normalize_hotkey);

// Compact JSON with the keys, in order: firstRun, historyUnsaved,
// settingsUnsaved, microphoneUnavailable, formattingEnabled,
// dictionaryEnabled, hotkey, hotkeyMode, hotkeyPaused, recording, preparing,
// canRepaste, llmSuspended, llmFailing, update, latest (null when none).
[[nodiscard]] std::string serialize_home_snapshot(const HomeSnapshot& snapshot);

}  // namespace parlowen::home

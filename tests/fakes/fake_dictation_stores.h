#pragma once
// Dictation stores in memory: history rows with their texts and outcomes, a dictionary
// entry list, and the pairs kept as missed, settled or registered. Each
// operation can be told to fail.
//
// Locks: mutex_ guards everything; any thread.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/dictation_stores.h"

namespace parlowen::testing {

class FakeDictationStores final : public controller::DictationStores {
 public:
  struct Row {
    std::string raw;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> dictionary_applied;  // set by update_history_transcripts
    std::optional<std::string> formatted;
    std::vector<dictionary::CodePointRange> removed;
  };
  struct Settled {
    dictionary::CorrectionPair pair;
    history::PromptEnd end;
  };

  std::expected<std::int64_t, std::string> insert_history(std::string_view raw, std::int64_t created_at_ms) override {
    std::lock_guard lock(mutex_);
    if (insert_failure) return std::unexpected(*insert_failure);
    rows_[next_row_] = Row{std::string(raw), created_at_ms, std::nullopt, std::nullopt, {}};
    return next_row_++;
  }
  std::expected<void, std::string> update_history_transcripts(
      std::int64_t row, std::string_view dictionary_applied, std::string_view formatted,
      std::span<const dictionary::CodePointRange> removed) override {
    std::lock_guard lock(mutex_);
    if (update_failure) return std::unexpected(*update_failure);
    Row& r = rows_.at(row);
    r.dictionary_applied = std::string(dictionary_applied);
    r.formatted = std::string(formatted);
    r.removed.assign(removed.begin(), removed.end());
    return {};
  }
  std::expected<void, std::string> set_history_outcome(std::int64_t row, history::Outcome outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.emplace_back(row, std::string(history::outcome_text(outcome)));
    if (outcome_failure) return std::unexpected(*outcome_failure);
    return {};
  }
  std::expected<std::optional<history::HistoryEntry>, std::string> latest_history_entry() override {
    std::lock_guard lock(mutex_);
    if (latest_failure) return std::unexpected(*latest_failure);
    return latest;
  }
  // An entry with only the fields the re-paste reads.
  static history::HistoryEntry entry(std::int64_t id, std::string formatted) {
    history::HistoryEntry e;
    e.id = id;
    e.formatted_transcript = std::move(formatted);
    return e;
  }
  // (row, outcome text) pairs written, oldest first.
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

  std::expected<std::shared_ptr<const dictionary::DictionaryPatterns>, std::string> dictionary_patterns() override {
    std::lock_guard lock(mutex_);
    ++dictionary_lists_;
    if (list_failure) return std::unexpected(*list_failure);
    return std::make_shared<const dictionary::DictionaryPatterns>(entries);
  }
  bool should_offer_edit_prompt(const dictionary::CorrectionPair& pair) override {
    std::lock_guard lock(mutex_);
    return !rejected_before.contains(pair.before);
  }
  void remember_missed_pairs(std::span<const dictionary::CorrectionPair> pairs, std::int64_t) override {
    std::lock_guard lock(mutex_);
    missed_.insert(missed_.end(), pairs.begin(), pairs.end());
  }
  void settle_edit_prompt(const dictionary::CorrectionPair& pair, history::PromptEnd end, std::int64_t) override {
    std::lock_guard lock(mutex_);
    settled_.push_back({pair, end});
  }
  std::expected<history::PairRegistration, std::string> register_pair_in_dictionary(
      const dictionary::CorrectionPair& pair, std::int64_t) override {
    std::lock_guard lock(mutex_);
    registered_.push_back(pair);
    if (register_failure) return std::unexpected(*register_failure);
    return history::PairRegistration{register_kind, 1};
  }

  [[nodiscard]] std::map<std::int64_t, Row> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  [[nodiscard]] std::vector<dictionary::CorrectionPair> missed() const {
    std::lock_guard lock(mutex_);
    return missed_;
  }
  [[nodiscard]] std::vector<Settled> settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
  }
  [[nodiscard]] std::vector<dictionary::CorrectionPair> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  [[nodiscard]] int dictionary_lists() const {
    std::lock_guard lock(mutex_);
    return dictionary_lists_;
  }

  // Set these before the code under test runs.
  std::optional<std::string> insert_failure;
  std::optional<std::string> update_failure;
  std::optional<std::string> list_failure;
  std::optional<std::string> register_failure;
  std::optional<std::string> outcome_failure;  // set_history_outcome fails with it
  std::optional<std::string> latest_failure;   // latest_history_entry fails with it
  std::optional<history::HistoryEntry> latest;  // the newest history entry
  history::PairRegistration::Kind register_kind = history::PairRegistration::Kind::NewEntry;
  std::vector<dictionary::DictionaryEntry> entries;
  std::set<std::string> rejected_before;  // pairs with these before texts are not offered

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, Row> rows_;
  std::int64_t next_row_ = 1;
  std::vector<dictionary::CorrectionPair> missed_;
  std::vector<Settled> settled_;
  std::vector<dictionary::CorrectionPair> registered_;
  int dictionary_lists_ = 0;
  std::vector<std::pair<std::int64_t, std::string>> outcomes_;
};

}  // namespace parlowen::testing

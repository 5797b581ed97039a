// The dictation's stores over the history and dictionary databases.
#include "controller/dictation_stores.h"

#include <stdexcept>
#include <utility>

#include "dictionary/store.h"
#include "history/history_store.h"

namespace parlowen::controller {
namespace {

class StoreBackedDictationStores final : public DictationStores {
 public:
  StoreBackedDictationStores(std::shared_ptr<history::HistoryStore> history,
                             std::shared_ptr<dictionary::DictionaryStore> dictionary)
      : history_(std::move(history)), dictionary_(std::move(dictionary)) {
    if (!history_ || !dictionary_) throw std::invalid_argument("dictation stores need both stores");
  }

  std::expected<std::int64_t, std::string> insert_history(std::string_view raw_transcript,
                                                         std::int64_t created_at_ms) override {
    auto row = history_->insert_history(raw_transcript, created_at_ms);
    if (!row) return std::unexpected(history::display_text(row.error()));
    return *row;
  }

  std::expected<void, std::string> update_history_transcripts(
      std::int64_t row, std::string_view dictionary_applied, std::string_view formatted,
      std::span<const dictionary::CodePointRange> removed_ranges) override {
    auto updated = history_->update_history_transcripts(row, dictionary_applied, formatted, removed_ranges);
    if (!updated) return std::unexpected(history::display_text(updated.error()));
    return {};
  }

  std::expected<void, std::string> set_history_outcome(std::int64_t row, history::Outcome outcome) override {
    auto written = history_->set_history_outcome(row, outcome);
    if (!written) return std::unexpected(history::display_text(written.error()));
    return {};
  }

  std::expected<std::optional<history::HistoryEntry>, std::string> latest_history_entry() override {
    auto latest = history_->latest_history_entry();
    if (!latest) return std::unexpected(history::display_text(latest.error()));
    return std::move(*latest);
  }

  std::expected<std::shared_ptr<const dictionary::DictionaryPatterns>, std::string> dictionary_patterns() override {
    auto patterns = dictionary_->dictionary_patterns();
    if (!patterns) return std::unexpected(dictionary::display_text(patterns.error()));
    return std::move(*patterns);
  }

  bool should_offer_edit_prompt(const CorrectionPair& pair) override {
    return history::should_offer_edit_prompt(*dictionary_, *history_, pair);
  }

  void remember_missed_pairs(std::span<const CorrectionPair> pairs, std::int64_t now_ms) override {
    history::remember_missed_pairs(*history_, pairs, now_ms);
  }

  void settle_edit_prompt(const CorrectionPair& pair, history::PromptEnd end, std::int64_t now_ms) override {
    history::settle_edit_prompt(*history_, pair, end, now_ms);
  }

  std::expected<history::PairRegistration, std::string> register_pair_in_dictionary(const CorrectionPair& pair,
                                                                                   std::int64_t now_ms) override {
    auto placed = history::register_pair_in_dictionary(*dictionary_, pair.before, pair.after, now_ms);
    if (!placed) return std::unexpected(dictionary::display_text(placed.error()));
    return *placed;
  }

 private:
  const std::shared_ptr<history::HistoryStore> history_;
  const std::shared_ptr<dictionary::DictionaryStore> dictionary_;
};

}  // namespace

std::shared_ptr<DictationStores> make_dictation_stores(std::shared_ptr<history::HistoryStore> history,
                                                       std::shared_ptr<dictionary::DictionaryStore> dictionary) {
  return std::make_shared<StoreBackedDictationStores>(std::move(history), std::move(dictionary));
}

}  // namespace parlowen::controller

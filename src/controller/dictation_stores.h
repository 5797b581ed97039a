#pragma once
// The dictation's one face on the history and dictionary stores: storing the
// recognised texts and a dictation's outcome, reading the newest entry for
// the re-paste, reading the dictionary, and keeping correction pairs. (The
// home record's HistoryAccess is the home screen's face, not the dictation's.) Errors come back as
// the stores' display texts, which callers log unchanged. The real stores
// sit behind make_dictation_stores; tests use tests/fakes/fake_dictation_stores.h.
//
// Threads: every operation may be called from any thread; each takes the
// store's own lock (dictionary, then history, never both at once).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/apply.h"
#include "dictionary/correction_forms.h"
#include "dictionary/entry.h"
#include "history/edit_prompts.h"
#include "history/records.h"

namespace parlowen::history {
class HistoryStore;
}
namespace parlowen::dictionary {
class DictionaryStore;
}

namespace parlowen::controller {

using dictionary::CorrectionPair;

class DictationStores {
 public:
  virtual ~DictationStores() = default;

  // Adds a history row for a recognised text; the new row's id.
  [[nodiscard]] virtual std::expected<std::int64_t, std::string> insert_history(std::string_view raw_transcript,
                                                                               std::int64_t created_at_ms) = 0;
  // Stores the texts after the dictionary and after formatting, and the
  // ranges (of the raw text) formatting removed.
  [[nodiscard]] virtual std::expected<void, std::string> update_history_transcripts(
      std::int64_t row, std::string_view dictionary_applied, std::string_view formatted,
      std::span<const dictionary::CodePointRange> removed_ranges) = 0;
  // Stores the outcome of row `row`; a missing row changes nothing and succeeds.
  [[nodiscard]] virtual std::expected<void, std::string> set_history_outcome(std::int64_t row,
                                                                            history::Outcome outcome) = 0;
  // The newest history entry, or nullopt for an empty history.
  [[nodiscard]] virtual std::expected<std::optional<history::HistoryEntry>, std::string>
  latest_history_entry() = 0;
  // The patterns of every dictionary entry, for apply_dictionary.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const dictionary::DictionaryPatterns>, std::string>
  dictionary_patterns() = 0;

  // Whether a correction pair may be offered or stored as missed.
  [[nodiscard]] virtual bool should_offer_edit_prompt(const CorrectionPair& pair) = 0;
  // Stores pairs as missed pairs noticed at `now_ms`; failures are logged inside.
  virtual void remember_missed_pairs(std::span<const CorrectionPair> pairs, std::int64_t now_ms) = 0;
  // Takes a shown prompt away as registered (nothing stored) or dismissed.
  virtual void settle_edit_prompt(const CorrectionPair& pair, history::PromptEnd end, std::int64_t now_ms) = 0;
  // Adds the correction to the dictionary.
  [[nodiscard]] virtual std::expected<history::PairRegistration, std::string> register_pair_in_dictionary(
      const CorrectionPair& pair, std::int64_t now_ms) = 0;
};

// The stores of the running program. Neither may be null.
[[nodiscard]] std::shared_ptr<DictationStores> make_dictation_stores(
    std::shared_ptr<history::HistoryStore> history, std::shared_ptr<dictionary::DictionaryStore> dictionary);

}  // namespace parlowen::controller

// The life of a noticed correction pair; see edit_prompts.h.
#include "history/edit_prompts.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "dictionary/matching_form.h"
#include "dictionary/unicode_text.h"

namespace parlowen::history {

using dictionary::DictionaryEntry;
using dictionary::EntryInput;

bool should_offer_edit_prompt(DictionaryStore& dictionary, HistoryStore& history, const CorrectionPair& pair) {
  auto entries = dictionary.list_dictionary_entries();
  if (!entries) {
    log_fmt("辞書を読めないので、登録案内を出しません: {}", display_text(entries.error()));
    return false;
  }
  // The dictionary is asked with the text as written, while the dismissal below is looked up by
  // matching forms. A pair already covered by an entry never reaches the history store.
  if (dictionary::matches_dictionary_entry(pair.before, *entries)) return false;
  const dictionary::PairMatchForms forms = dictionary::pair_match_forms(pair);
  auto dismissed = history.is_edit_prompt_dismissed(forms.before_form, forms.after_form);
  if (!dismissed) {
    log_fmt("閉じた組を読めないので、登録案内を出しません: {}", display_text(dismissed.error()));
    return false;
  }
  return !*dismissed;
}

// The entries are read once and compared with each missed pair, but the dismissal is a separate
// query per pair. The pairs keep the order in which the history store returned them.
std::expected<std::vector<EditPromptPair>, std::string> list_pending_missed_pairs(DictionaryStore& dictionary,
                                                                                  HistoryStore& history) {
  auto entries = dictionary.list_dictionary_entries();
  if (!entries) return std::unexpected(display_text(entries.error()));
  auto missed = history.list_missed_edit_prompts();
  if (!missed) return std::unexpected(display_text(missed.error()));
  std::vector<EditPromptPair> pending;
  // The reference is not const so that a pair that passes can be moved out of `missed`, which is
  // not read again.
  for (EditPromptPair& pair : *missed) {
    if (dictionary::matches_dictionary_entry(pair.before_text, *entries)) continue;
    if (dictionary::is_trivial_form(pair.before_text)) continue;
    // The stored forms serve as the key here; they are not computed again from the texts.
    auto dismissed = history.is_edit_prompt_dismissed(pair.before_form, pair.after_form);
    if (!dismissed) return std::unexpected(display_text(dismissed.error()));
    if (*dismissed) continue;
    pending.push_back(std::move(pair));
  }
  return pending;
}

std::expected<PairRegistration, DictionaryError> register_pair_in_dictionary(DictionaryStore& dictionary,
                                                                             std::string_view before,
                                                                             std::string_view after,
                                                                             std::int64_t now) {
  // Trimming applies only to what goes into the dictionary. The forms that identify a pair in the
  // history are built from the untrimmed texts, so the two must not be mixed.
  const std::string before_word(dictionary::trim_white_space(before));
  const std::string after_word(dictionary::trim_white_space(after));
  if (after_word.empty()) return std::unexpected(DictionaryError::invalid());

  // One hold of the dictionary lock from the read to the write.
  DictionaryStore::Locked locked = dictionary.lock_connection();
  // Reads through the connection already held, so no other user of the store can change these
  // entries between the comparison and the write.
  auto entries = dictionary::select_dictionary_entries(locked.connection());
  if (!entries) return std::unexpected(std::move(entries.error()));

  if (auto found = dictionary::find_entry_by_canonical_form(*entries, after_word)) {
    const DictionaryEntry& entry = *found;
    // Built before any write, because the answer is the same whether or not a variant gets added.
    // A disabled entry is reported as such and is not switched on.
    const PairRegistration result{
        entry.enabled ? PairRegistration::Kind::EnabledEntry : PairRegistration::Kind::DisabledEntry, entry.id};
    if (before_word.empty()) return result;
    const auto patterns = dictionary::entry_patterns(entry.reading, entry.variants, entry.canonical_form);
    // Compares normalized forms, so a word that differs from a reading, variant or canonical form
    // only in ways normalization removes is not added again. Registering せいかい for 正解 a second time
    // therefore writes nothing.
    if (std::ranges::find(patterns, dictionary::normalize_for_matching(before_word)) != patterns.end())
      return result;
    // All existing fields are carried over, including the enabled flag, so that the appended
    // variant is the only difference. The variant is the trimmed word itself, not its normalized
    // form.
    EntryInput input{entry.canonical_form, entry.reading, entry.variants, entry.description, entry.enabled};
    input.variants.push_back(before_word);
    auto updated = dictionary.update_dictionary_row(locked, entry.id, input, std::nullopt, now);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return result;
  }

  EntryInput input;
  input.canonical_form = after_word;
  // せいかい becomes both reading and variant; a word with kanji such as 正かい becomes a variant only.
  if (dictionary::is_kana_only(before_word)) input.reading = before_word;
  if (!before_word.empty()) input.variants.push_back(before_word);
  input.enabled = true;
  auto inserted = dictionary.insert_dictionary_row(locked, input, now);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return PairRegistration{PairRegistration::Kind::NewEntry, inserted->id};
}

std::expected<void, HistoryError> dismiss_pair(HistoryStore& history, const CorrectionPair& pair, std::int64_t at) {
  // These are the same forms that should_offer_edit_prompt looks up, so once the dismissal is
  // stored the pair is no longer offered.
  const dictionary::PairMatchForms forms = dictionary::pair_match_forms(pair);
  return history.dismiss_edit_prompt(forms.before_form, forms.after_form, at);
}

void remember_missed_pairs(HistoryStore& history, std::span<const CorrectionPair> pairs, std::int64_t now) {
  for (const CorrectionPair& pair : pairs) {
    const dictionary::PairMatchForms forms = dictionary::pair_match_forms(pair);
    // The forms are the key for later lookups and removal. The texts are stored beside them
    // because registration from the missed list needs the words as written.
    auto recorded = history.record_missed_edit_prompt(forms.before_form, forms.after_form, pair.before,
                                                      pair.after, now);
    if (!recorded) log_fmt("登録候補を残せません: {}", display_text(recorded.error()));
  }
}

void settle_edit_prompt(HistoryStore& history, const CorrectionPair& pair, PromptEnd end, std::int64_t now) {
  switch (end) {
    case PromptEnd::Registered: return;
    case PromptEnd::Dismissed: {
      // Each step helps when the other fails: a dismissed pair is left out of the pending list
      // even if its missed row remains, and a removed row is gone from that list even if the
      // dismissal was not stored.
      if (auto dismissed = dismiss_pair(history, pair, now); !dismissed)
        log_fmt("閉じた組を覚えられません: {}", display_text(dismissed.error()));
      const dictionary::PairMatchForms forms = dictionary::pair_match_forms(pair);
      if (auto deleted = history.delete_missed_edit_prompt(forms.before_form, forms.after_form); !deleted)
        log_fmt("登録候補から外せません: {}", display_text(deleted.error()));
      return;
    }
    // Views the single pair as a span of one, without copying it, so this path stores and logs
    // just like the batch.
    case PromptEnd::Missed: remember_missed_pairs(history, std::span(&pair, 1), now); return;
  }
  // Each enumerator returns above. A new PromptEnd value needs its own case, since reaching this
  // line is undefined behaviour.
  std::unreachable();
}

std::expected<PairRegistration, RegisterMissedPairError> register_missed_pair_body(DictionaryStore& dictionary,
                                                                                  HistoryStore& history,
                                                                                  std::string_view before_form,
                                                                                  std::string_view after_form,
                                                                                  std::int64_t now) {
  auto missed = history.get_missed_edit_prompt(before_form, after_form);
  if (!missed) return std::unexpected(std::move(missed.error()));
  // Two layers are checked: the outer one says whether the read worked, the inner one whether a
  // row exists. The page may send forms whose row is already gone, which is a distinct error and
  // not a store failure.
  if (!*missed) return std::unexpected(MissedPairNotFound{});
  // The stored texts are registered, not the forms passed in, because the forms are meant for
  // matching and the dictionary should hold the words as written.
  auto registered = register_pair_in_dictionary(dictionary, (*missed)->before_text, (*missed)->after_text, now);
  if (!registered) return std::unexpected(std::move(registered.error()));
  // Removal comes after registration so that a failed registration can be tried again from the
  // same row. If only the removal fails, list_pending_missed_pairs still leaves the row out as
  // long as its before text matches a dictionary entry.
  if (auto deleted = history.delete_missed_edit_prompt(before_form, after_form); !deleted)
    log_fmt("登録候補から外せません: {}", display_text(deleted.error()));
  return *registered;
}

}  // namespace parlowen::history

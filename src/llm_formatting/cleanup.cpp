// The language-model clean-up pass; see cleanup.h.
#include "llm_formatting/cleanup.h"

#include <algorithm>
#include <unordered_set>

#include "common/log.h"
#include "formatting/patterns.h"
#include "formatting/rules.h"
#include "llm_formatting/prompts.h"

namespace parlowen::llm_formatting {
namespace {

using formatting::ByteRange;
using formatting::FormatResult;
using formatting::FormatStatus;

// The failure reasons are views of string literals, which last for the whole program, so
// parse_delete_ids can hand them out and llm_fallback_result can log them with no one owning the
// text.
constexpr std::string_view kNotStopped = "生成が正常に終わっていません";
constexpr std::string_view kNotDeleteArray = "応答が delete 配列だけの JSON ではありません";
constexpr std::string_view kUnknownId = "候補にない id が含まれます";
constexpr std::string_view kDuplicateId = "同じ id が重複しています";
constexpr std::string_view kWholeTextDeleted = "入力の全体を消す応答です";

constexpr std::size_t kContextChars = 20;

// A failed exchange reloads `old`, so the next try computes from the current count and two threads
// failing together are both counted. The count goes 0, 1, 2, 3 and then stays at 3.
void record_failure(FailureCounter& counter) {
  std::uint32_t old = counter.load();
  while (!counter.compare_exchange_weak(old, std::min(kMaxFailureCount, old + 1))) {
  }
}

// If this store lands between the load and the exchange in record_failure, an exchange expecting 2
// fails, sees 0 and writes 1, so the new streak starts from the reset.
void reset_failures(FailureCounter* counter) {
  if (counter != nullptr) counter->store(0);
}

std::string dump(const nlohmann::json& value) {
  // Replace rather than throw on invalid UTF-8 in the transcript.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The numbers and identifiers of `text`, less those inside the corrected
// number of a chosen number restatement (that number may go).
std::vector<std::string> protected_words(std::string_view text, const std::vector<ByteRange>& corrected) {
  std::vector<std::string> words;
  for (const formatting::RegexMatch& m :
       formatting::find_all_matches(formatting::captured_number_or_identifier_regex(), text)) {
    // Only a match lying wholly inside a span is excused. With a span of bytes 10 to 14, a match
    // at 10 to 14 is dropped from the list, while one at 10 to 16 stays protected.
    const bool inside = std::any_of(corrected.begin(), corrected.end(), [&](ByteRange span) {
      return m.range.start >= span.start && m.range.end <= span.end;
    });
    if (!inside) words.emplace_back(text.substr(m.range.start, m.range.end - m.range.start));
  }
  return words;
}

}  // namespace

LlmFormatter::LlmFormatter(std::shared_ptr<llm_server::ChatClient> client,
                           std::shared_ptr<FailureCounter> failure_counter, std::chrono::milliseconds time_limit)
    : client_(std::move(client)), failure_counter_(std::move(failure_counter)), time_limit_(time_limit) {}

std::expected<FormatResult, formatting::FormatError> LlmFormatter::format(std::string_view text) const {
  FailureCounter* const counter = failure_counter_.get();
  // Computed before the model is asked, because the paths without candidates, without deletions
  // and with a failed answer all return it.
  const FormatResult rule_result = formatting::format_by_rules(text);

  // Stays 0 when there is no leading filler or its removal does not pass the check; the candidate
  // search then covers the text from its first byte.
  std::size_t cut = 0;
  if (const formatting::LeadingFillers lead = formatting::leading_filler_end(text);
      lead.found && formatting::check_removal_safe(text, lead.cut).status == FormatStatus::Formatted)
    cut = lead.cut;

  const std::vector<LlmCandidate> candidates = find_llm_candidates(text, cut, enabled_kinds_);
  // No request was made, so the failure streak is neither raised nor reset.
  if (candidates.empty()) return rule_result;

  const auto answer = client_->send_chat_request(cleanup_chat_request(text, candidates, time_limit_));
  if (!answer) return llm_fallback_result(counter, rule_result, llm_server::display_text(answer.error()));
  const auto ids = parse_delete_ids(*answer, candidates.size());
  if (!ids) return llm_fallback_result(counter, rule_result, ids.error());

  std::vector<ByteRange> ranges;
  std::vector<ByteRange> corrected_numbers;
  for (const std::size_t id : *ids) {
    // parse_delete_ids was given candidates.size() as its bound, so every id is a valid index
    // here.
    const LlmCandidate& c = candidates[id];
    ranges.push_back({c.start, c.end});
    if (c.number_span) corrected_numbers.push_back(*c.number_span);
  }
  // The result is built from the raw `text`, not from `rule_result`, so the leading cut, the space
  // removals and the punctuation edits have to be gathered again. All ranges are byte offsets into
  // `text`, which lets them be merged with the chosen candidates.
  if (cut != 0) ranges.push_back({0, cut});
  for (const ByteRange r : formatting::find_space_removals(text, cut)) ranges.push_back(r);
  formatting::PunctuationEdits punctuation = formatting::find_punctuation_edits(text, cut);
  ranges.insert(ranges.end(), punctuation.deletions.begin(), punctuation.deletions.end());
  // The model answered properly but nothing is to be deleted, so the streak ends.
  if (ranges.empty()) {
    reset_failures(counter);
    return rule_result;
  }

  // Unlike the rule pass, touching ranges join here: a chosen filler next to
  // a blank run takes the run with it.
  const std::vector<ByteRange> merged = formatting::sort_and_merge(std::move(ranges), /*join_touching=*/true);
  std::string cleaned = formatting::apply_text_edits(text, merged, punctuation.replacements);
  // A blank result from a non-empty transcript counts as a failure of the model and raises the
  // counter.
  if (formatting::is_blank_text(cleaned) && !text.empty())
    return llm_fallback_result(counter, rule_result, kWholeTextDeleted);

  // The comparison goes element by element, so a lost, added, altered or reordered word makes the
  // lists differ. A corrected number is left out of the first list, so it must also be gone from
  // the cleaned text.
  if (protected_words(text, corrected_numbers) != formatting::find_numbers_and_identifiers(cleaned)) {
    // The answer itself was usable, so rejecting its effect still ends the streak.
    reset_failures(counter);
    return formatting::unchanged_format_result(text, FormatStatus::KeptRaw);
  }
  reset_failures(counter);
  // `merged` holds byte offsets of the raw text, so the conversion to character ranges must use
  // `text`, not `cleaned`.
  return FormatResult{std::move(cleaned), formatting::to_char_ranges(text, merged), FormatStatus::Formatted};
}

llm_server::ChatRequest cleanup_chat_request(std::string_view text, const std::vector<LlmCandidate>& candidates,
                                             std::chrono::milliseconds time_limit) {
  // One candidate of another kind switches the whole request to the restatement prompt.
  // llm_user_json adds "kind" under the exact opposite of this test; the two must change together,
  // since that prompt refers to "kind".
  const bool fillers_only = std::all_of(candidates.begin(), candidates.end(),
                                        [](const LlmCandidate& c) { return c.kind == kFillerKind; });
  return llm_server::ChatRequest{llm_user_json(text, candidates), time_limit,
                                 fillers_only ? kFillerPrompt : kRestatementPrompt, candidates.size()};
}

llm_server::ChatRequest warm_up_chat_request() {
  static constexpr std::string_view kSample = "玄関を、えーと、閉めてください";
  // Going through the real candidate search and request builder keeps the warm-up in step with
  // ordinary requests. The sample's single filler selects the filler prompt.
  return cleanup_chat_request(kSample, find_llm_candidates(kSample, 0, kEnabledKinds), std::chrono::seconds(30));
}

nlohmann::json candidates_json(std::string_view text, const std::vector<LlmCandidate>& candidates, bool with_kind) {
  nlohmann::json out = nlohmann::json::array();
  for (const LlmCandidate& c : candidates) {
    // For 玄関を、えーと、閉めてください the filler item has "before" 玄関を、, "text" えーと、 and "after" 閉めてください.
    nlohmann::json item = {
        {"after", text_after_context(text, c.end, kContextChars)},
        {"before", text_before_context(text, c.start, kContextChars)},
        {"id", c.id},
        {"text", text.substr(c.start, c.end - c.start)},
    };
    if (with_kind) item["kind"] = c.kind == kFillerKind ? "filler" : "restatement";
    out.push_back(std::move(item));
  }
  return out;
}

std::string llm_user_json(std::string_view text, const std::vector<LlmCandidate>& candidates) {
  const bool with_kind = std::any_of(candidates.begin(), candidates.end(),
                                     [](const LlmCandidate& c) { return c.kind != kFillerKind; });
  // nlohmann::json keeps object keys in a std::map: ascending byte order.
  const nlohmann::json message = {{"candidates", candidates_json(text, candidates, with_kind)}, {"text", text}};
  return dump(message);
}

std::expected<std::vector<std::size_t>, std::string_view> parse_delete_ids(const llm_server::ChatAnswer& answer,
                                                                           std::size_t n) {
  // Checked before parsing, so an answer cut short is reported as unfinished rather than as bad
  // JSON.
  if (answer.finish_reason != "stop") return std::unexpected(kNotStopped);
  // With exceptions off, malformed input yields a discarded value, which is not an object and so
  // fails the next check.
  const nlohmann::json content = nlohmann::json::parse(answer.content, nullptr, /*allow_exceptions=*/false);
  if (!content.is_object()) return std::unexpected(kNotDeleteArray);
  const auto del = content.find("delete");
  if (del == content.end() || !del->is_array()) return std::unexpected(kNotDeleteArray);

  // An empty "delete" array is a valid answer and gives an empty list, meaning that no candidate
  // is deleted.
  std::vector<std::size_t> ids;
  ids.reserve(del->size());
  // One bad element rejects the whole answer. With n = 2, [0, 1] passes, while [0, 2] and [-1] are
  // refused.
  for (const nlohmann::json& element : *del) {
    // Integers only: 1.5 and 1.0 are floats, "0" is a string.
    if (element.is_number_unsigned() && element.get<std::uint64_t>() < n) {
      ids.push_back(static_cast<std::size_t>(element.get<std::uint64_t>()));
    } else if (element.is_number_integer() && !element.is_number_unsigned() && element.get<std::int64_t>() >= 0 &&
               static_cast<std::uint64_t>(element.get<std::int64_t>()) < n) {
      ids.push_back(static_cast<std::size_t>(element.get<std::int64_t>()));
    } else {
      return std::unexpected(kUnknownId);
    }
  }
  // The set only detects repeats; `ids` keeps the model's order.
  std::unordered_set<std::size_t> seen;
  for (const std::size_t id : ids)
    if (!seen.insert(id).second) return std::unexpected(kDuplicateId);
  return ids;
}

FormatResult llm_fallback_result(FailureCounter* counter, const FormatResult& rule_result, std::string_view reason) {
  if (counter != nullptr) record_failure(*counter);
  log_fmt("LLM 整形に失敗しました（{}）。ルール整形の結果で続けます", reason);
  // Text and ranges are taken from the same rule result, so the ranges still describe that text;
  // only the status differs.
  return FormatResult{rule_result.text, rule_result.removed_ranges, FormatStatus::Failed};
}

}  // namespace parlowen::llm_formatting

// The JSON texts the program stores in its databases and reads back (a
// dictionary entry's variants, a history entry's removed ranges) and the
// entry the page sends: read, written and read again to the same value.
#include <nlohmann/json.hpp>

#include "dictionary/entry_json.h"
#include "dictionary/store.h"
#include "fuzz_input.h"
#include "history/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  const auto text = fuzz::as_text(data, size);

  if (const auto variants = dictionary::parse_variants_json(text)) {
    const auto again = dictionary::parse_variants_json(dictionary::variants_to_json(*variants));
    FUZZ_CHECK(again.has_value() && *again == *variants);
  }
  if (const auto ranges = history::parse_removed_ranges(text)) {
    const auto again = history::parse_removed_ranges(history::removed_ranges_to_json(*ranges));
    FUZZ_CHECK(again.has_value() && *again == *ranges);
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    if (const auto input = dictionary::entry_input_from_json(json)) (void)dictionary::normalize_entry_input(*input);
  }
  return 0;
}

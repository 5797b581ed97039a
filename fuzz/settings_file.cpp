// settings.json as read at start-up: any bytes either parse or are refused,
// and what parses is written back to the same record.
#include "fuzz_input.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  const auto parsed = settings::parse_settings(fuzz::as_text(data, size));
  if (!parsed) {
    (void)settings::display_text(parsed.error());
    return 0;
  }
  const auto text = settings::serialize_settings(*parsed);
  // A record read from a file holds only valid UTF-8, so it can be written.
  FUZZ_CHECK(text.has_value());
  const auto again = settings::parse_settings(*text);
  FUZZ_CHECK(again.has_value() && *again == *parsed);
  return 0;
}

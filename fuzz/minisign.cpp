// The package signature the update feed hands over, checked against a fixed
// key over fixed data (the corpus holds valid signatures for them), with its
// trusted comment; and the key line and base64 readers.
#include <string>

#include "fuzz_input.h"
#include "update/minisign.h"

namespace {
// The public half of a key pair made for this corpus only.
constexpr std::string_view kPublicKey = "RWQBAgMEBQYHCIoBY6SoL6jmZYdBEU0rjFOOIFCdIxNE9C3swcsxRuEn";
constexpr std::string_view kSignedData = "parlowen fuzz data";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen::update;
  const auto text = parlowen::fuzz::as_text(data, size);
  static const MinisignKey key = *parse_minisign_public_key(kPublicKey);

  if (const auto comment = verify_minisign(key, text, kSignedData)) (void)signed_version(*comment);
  (void)signed_version(text);
  (void)parse_minisign_public_key(parlowen::fuzz::split_once(text).first);
  if (const auto bytes = decode_base64(text)) FUZZ_CHECK(encode_base64(*bytes) == text);
  return 0;
}

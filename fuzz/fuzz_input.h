#pragma once
// Helpers shared by the fuzz targets: a property check that stops the run
// with a message, and the input's bytes as text or as a few parts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

// Stops the run (a crash libFuzzer records with its input) when `cond` is false.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

namespace parlowen::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `separator` and the text after it; all of
// `text` and nothing when there is none.
inline std::pair<std::string_view, std::string_view> split_once(std::string_view text, char separator = '\n') {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace parlowen::fuzz

#pragma once
// A dictionary stand-in for the term hints: a fixed list or a fixed error.

#include <string>
#include <vector>

#include "asr/term_hints.h"

namespace parlowen::testing {

struct FakeTermSource final : asr::TermSource {
  std::expected<std::vector<asr::TermEntry>, std::string> list_terms() override {
    ++calls;
    return result;
  }
  std::expected<std::vector<asr::TermEntry>, std::string> result;
  int calls = 0;
};

}  // namespace parlowen::testing

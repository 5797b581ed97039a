// The language-model server's answer body, and the clean-up pass's reading
// of the ids it chose among n candidates (n from the first byte).
#include <set>

#include "fuzz_input.h"
#include "llm_formatting/cleanup.h"
#include "llm_server/local_server_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  if (size == 0) return 0;
  const std::size_t n = data[0];
  const auto answer = llm_server::read_chat_answer(fuzz::as_text(data + 1, size - 1));
  if (!answer) return 0;
  const auto ids = llm_formatting::parse_delete_ids(*answer, n);
  if (!ids) return 0;
  const std::set<std::size_t> unique(ids->begin(), ids->end());
  FUZZ_CHECK(unique.size() == ids->size());
  for (const auto id : *ids) FUZZ_CHECK(id < n);
  return 0;
}

// The release manifest the update feed answers.
#include "fuzz_input.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  (void)update::read_manifest(fuzz::as_text(data, size), "linux-x86_64");
  return 0;
}

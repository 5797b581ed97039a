// A deep link handed to the program on its command line by the desktop.
#include "app/deep_link_routes.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  if (const auto route = app::parse_deep_link_route("parlowen", fuzz::as_text(data, size)))
    (void)app::serialize_deep_link_route(*route);
  return 0;
}

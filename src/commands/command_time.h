#pragma once
// The time the dictionary and pair commands stamp on what they write.

#include <algorithm>
#include <cstdint>

#include "common/clock.h"

namespace parlowen::commands {

// Unix milliseconds of `clock`; a clock that reads before 1970 gives 0.
[[nodiscard]] inline std::int64_t unix_ms_or_zero(const Clock& clock) {
  return std::max<std::int64_t>(0, clock.unix_ms());
}

}  // namespace parlowen::commands

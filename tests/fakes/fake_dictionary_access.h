#pragma once
// A dictionary store with nothing in it.

#include "home/store_access.h"

namespace parlowen::testing {

class FakeDictionaryAccess final : public home::DictionaryAccess {};

}  // namespace parlowen::testing

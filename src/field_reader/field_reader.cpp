// Texts of the field reader's errors.
#include "field_reader/field_reader.h"

#include <utility>

namespace parlowen::field_reader {

std::string_view display_text(FieldReaderError e) {
  switch (e) {
    case FieldReaderError::Unavailable: return "貼った欄を読む部品を用意できません";
  }
  std::unreachable();
}

}  // namespace parlowen::field_reader

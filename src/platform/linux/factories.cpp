// Texts of the Linux back ends' own errors.
#include "platform/linux/factories.h"

#include <utility>

namespace parlowen::platform_linux {

std::string_view display_text(DisplayError e) {
  switch (e) {
    case DisplayError::Unreachable: return "X サーバーに接続できません";
  }
  std::unreachable();
}

}  // namespace parlowen::platform_linux

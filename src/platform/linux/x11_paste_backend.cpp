// The X11 paste backend: the desktop paste backend over the X11 window
// system, clipboard and XTest keys, owning the parts it is built from.
#include "paste/desktop_paste_backend.h"
#include "platform/linux/paste_factories.h"

namespace parlowen::platform_linux {
namespace {

struct PasteParts {
  std::shared_ptr<WindowSystem> windows;
  std::unique_ptr<paste::SystemClipboard> clipboard;
  std::unique_ptr<paste::KeyInjector> keys;
  std::shared_ptr<Clock> clock;
};

// The parts are a base so that they are built before, and die after, the
// backend that refers to them.
class X11PasteBackend final : private PasteParts, public paste::DesktopPasteBackend {
 public:
  explicit X11PasteBackend(PasteParts parts)
      : PasteParts(std::move(parts)), DesktopPasteBackend(*windows, *clipboard, *keys, *clock) {}
};

}  // namespace

std::expected<std::unique_ptr<paste::PasteBackend>, DisplayError> make_x11_paste_backend(
    std::shared_ptr<WindowSystem> windows, std::shared_ptr<Clock> clock) {
  auto clipboard = make_x11_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  auto keys = make_x11_key_injector();
  if (!keys) return std::unexpected(keys.error());
  return std::make_unique<X11PasteBackend>(
      PasteParts{std::move(windows), std::move(*clipboard), std::move(*keys), std::move(clock)});
}

}  // namespace parlowen::platform_linux

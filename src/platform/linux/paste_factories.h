#pragma once
// The Linux desktop back ends of the paste: the X11 clipboard, XTest keys,
// and the paste backend built from them. Only the process entry, the
// desktop tests and the benchmarks create them.

#include <expected>
#include <memory>

#include "common/clock.h"
#include "common/window_system.h"
#include "paste/key_injector.h"
#include "paste/paste_backend.h"
#include "paste/system_clipboard.h"
#include "platform/linux/factories.h"

namespace parlowen::platform_linux {

// The CLIPBOARD selection of the X server named by $DISPLAY: reads every
// target of the current owner, and owns and serves what the program puts
// there for as long as the object lives (a thread of its own). Text put
// there carries the password-manager hint (x-kde-passwordManagerHint =
// "secret") that keeps it out of clipboard managers' histories.
[[nodiscard]] std::expected<std::unique_ptr<paste::SystemClipboard>, DisplayError> make_x11_clipboard();

// Synthetic key events through the XTEST extension. Fails when $DISPLAY
// cannot be reached or has no XTEST.
[[nodiscard]] std::expected<std::unique_ptr<paste::KeyInjector>, DisplayError> make_x11_key_injector();

// The paste backend of the X server named by $DISPLAY over `windows`, with
// its own clipboard and key injector. Keep it for the program's life: the
// clipboard content it restores is served by it.
[[nodiscard]] std::expected<std::unique_ptr<paste::PasteBackend>, DisplayError> make_x11_paste_backend(
    std::shared_ptr<WindowSystem> windows, std::shared_ptr<Clock> clock);

}  // namespace parlowen::platform_linux

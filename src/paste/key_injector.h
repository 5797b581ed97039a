#pragma once
// Synthetic key events, as if the user pressed or released a key. The desktop
// paste backend builds Ctrl+V from them.
//
// Threads: called by the thread that pastes.

namespace parlowen::paste {

enum class InjectedKey { Control, V };

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Presses (`down`) or releases `key`; true when the event reached the
  // desktop's input queue.
  [[nodiscard]] virtual bool inject(InjectedKey key, bool down) = 0;
};

}  // namespace parlowen::paste

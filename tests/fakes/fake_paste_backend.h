#pragma once
// A scripted PasteBackend: every call is appended to `calls` by name, and the
// answers come from the public fields the test sets. `foreground` answers the
// foreground_window calls in turn and repeats its last value; activating a
// window in `comes_forward_after` makes it the answer after that many more
// checks. A call named in `throwing_call` throws, as a fault inside the backend.

#include <deque>
#include <functional>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "paste/paste_backend.h"

namespace parlowen::testing {

class FakePasteBackend final : public paste::PasteBackend {
 public:
  std::optional<WindowHandle> foreground_window() override {
    record("foreground_window");
    if (foreground.size() > 1) {
      std::optional<WindowHandle> front = foreground.front();
      foreground.pop_front();
      return front;
    }
    return foreground.empty() ? std::nullopt : foreground.front();
  }
  bool is_window(WindowHandle) override {
    record("is_window");
    return window_exists;
  }
  void activate_window(WindowHandle) override { record("activate_window"); }
  void settle_after_activate() override { record("settle_after_activate"); }
  std::expected<std::vector<paste::ClipboardEntry>, std::string> save_clipboard() override {
    record("save_clipboard");
    return saved;
  }
  std::expected<void, std::string> set_clipboard_text(std::string_view text, bool mark_history,
                                                      bool mark_cloud) override {
    record("set_clipboard_text");
    set_text = std::string(text);
    set_marks = {mark_history, mark_cloud};
    return set_result;
  }
  std::expected<void, std::string> restore_clipboard(const std::vector<paste::ClipboardEntry>& entries,
                                                     bool mark_history, bool mark_cloud) override {
    record("restore_clipboard");
    restored = entries;
    restore_marks = {mark_history, mark_cloud};
    return restore_result;
  }
  std::expected<void, std::string> empty_clipboard() override {
    record("empty_clipboard");
    return empty_result;
  }
  void wait_modifiers_released() override {
    record("wait_modifiers_released");
    if (during_wait) during_wait();
    if (foreground_after_wait) foreground = {*foreground_after_wait};
  }
  bool any_modifier_down() override {
    record("any_modifier_down");
    return modifier_down;
  }
  std::expected<void, paste::SendError> send_ctrl_v() override {
    record("send_ctrl_v");
    return send_result;
  }
  void settle_after_paste() override { record("settle_after_paste"); }

  // Answers.
  std::deque<std::optional<WindowHandle>> foreground;
  std::optional<std::optional<WindowHandle>> foreground_after_wait;  // the user switches during the wait
  std::function<void()> during_wait;                                  // runs inside the wait for the modifiers
  bool window_exists = true;
  std::expected<std::vector<paste::ClipboardEntry>, std::string> saved;
  std::expected<void, std::string> set_result;
  std::expected<void, std::string> restore_result;
  std::expected<void, std::string> empty_result;
  bool modifier_down = false;
  std::expected<void, paste::SendError> send_result;
  // The call of this name throws std::runtime_error("故障") once recorded, as an internal fault.
  std::string throwing_call;

  // What was asked.
  std::vector<std::string> calls;
  std::string set_text;
  std::pair<bool, bool> set_marks{};
  std::vector<paste::ClipboardEntry> restored;
  std::pair<bool, bool> restore_marks{};

 private:
  void record(std::string name) {
    const bool fault = name == throwing_call;
    calls.push_back(std::move(name));
    if (fault) throw std::runtime_error("故障");
  }
};

}  // namespace parlowen::testing

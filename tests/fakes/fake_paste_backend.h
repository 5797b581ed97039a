#pragma once
// A scripted PasteBackend: every call is appended to `calls` by name, and the
// answers come from the public fields the test sets. `foreground` answers the
// foreground_window calls in turn and repeats its last value; activating a
// window in `comes_forward_after` makes it the answer after that many more
// checks.

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "paste/paste_backend.h"

namespace parlowen::testing {

class FakePasteBackend final : public paste::PasteBackend {
 public:
  std::optional<WindowHandle> foreground_window() override {
    calls.push_back("foreground_window");
    if (foreground.size() > 1) {
      std::optional<WindowHandle> front = foreground.front();
      foreground.pop_front();
      return front;
    }
    return foreground.empty() ? std::nullopt : foreground.front();
  }
  bool is_window(WindowHandle) override {
    calls.push_back("is_window");
    return window_exists;
  }
  void activate_window(WindowHandle) override { calls.push_back("activate_window"); }
  void settle_after_activate() override { calls.push_back("settle_after_activate"); }
  std::expected<std::vector<paste::ClipboardEntry>, std::string> save_clipboard() override {
    calls.push_back("save_clipboard");
    return saved;
  }
  std::expected<void, std::string> set_clipboard_text(std::string_view text, bool mark_history,
                                                      bool mark_cloud) override {
    calls.push_back("set_clipboard_text");
    set_text = std::string(text);
    set_marks = {mark_history, mark_cloud};
    return set_result;
  }
  std::expected<void, std::string> restore_clipboard(const std::vector<paste::ClipboardEntry>& entries,
                                                     bool mark_history, bool mark_cloud) override {
    calls.push_back("restore_clipboard");
    restored = entries;
    restore_marks = {mark_history, mark_cloud};
    return restore_result;
  }
  std::expected<void, std::string> empty_clipboard() override {
    calls.push_back("empty_clipboard");
    return empty_result;
  }
  void wait_modifiers_released() override {
    calls.push_back("wait_modifiers_released");
    if (foreground_after_wait) foreground = {*foreground_after_wait};
  }
  bool any_modifier_down() override {
    calls.push_back("any_modifier_down");
    return modifier_down;
  }
  std::expected<void, paste::SendError> send_ctrl_v() override {
    calls.push_back("send_ctrl_v");
    return send_result;
  }
  void settle_after_paste() override { calls.push_back("settle_after_paste"); }

  // Answers.
  std::deque<std::optional<WindowHandle>> foreground;
  std::optional<std::optional<WindowHandle>> foreground_after_wait;  // the user switches during the wait
  bool window_exists = true;
  std::expected<std::vector<paste::ClipboardEntry>, std::string> saved;
  std::expected<void, std::string> set_result;
  std::expected<void, std::string> restore_result;
  std::expected<void, std::string> empty_result;
  bool modifier_down = false;
  std::expected<void, paste::SendError> send_result;

  // What was asked.
  std::vector<std::string> calls;
  std::string set_text;
  std::pair<bool, bool> set_marks{};
  std::vector<paste::ClipboardEntry> restored;
  std::pair<bool, bool> restore_marks{};
};

}  // namespace parlowen::testing

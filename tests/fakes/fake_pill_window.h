#pragma once
// A pill window in memory: records every call in order, answers the monitors
// the test set, and fails the operations the test names.
//
// Locks: mutex_ guards everything; the fake calls nothing outside.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pill/pill_window.h"

namespace parlowen::testing {

class FakePillWindow final : public pill::PillWindow {
 public:
  using Result = std::expected<void, std::string>;

  bool exists() override {
    std::lock_guard lock(mutex_);
    return created;
  }
  std::expected<std::optional<pill::Monitor>, std::string> primary_monitor() override {
    std::lock_guard lock(mutex_);
    if (primary_error) return std::unexpected(*primary_error);
    return primary;
  }
  std::expected<std::vector<pill::Monitor>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    if (monitors_error) return std::unexpected(*monitors_error);
    return monitor_list;
  }
  std::optional<pill::Rect> monitor_area_of(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    const auto it = window_monitors.find(window);
    if (it == window_monitors.end()) return std::nullopt;
    return it->second;
  }
  Result set_position(std::int32_t x, std::int32_t y) override {
    return record("position " + std::to_string(x) + "," + std::to_string(y), position_error);
  }
  Result set_size(std::int32_t width, std::int32_t height) override {
    return record("size " + std::to_string(width) + "x" + std::to_string(height), size_error);
  }
  Result show_inactive() override {
    Result r = record("show", show_error);
    std::lock_guard lock(mutex_);
    if (r) visible_ = true;
    return r;
  }
  Result keep_above() override { return record("above", above_error); }
  Result hide() override {
    Result r = record("hide", hide_error);
    std::lock_guard lock(mutex_);
    if (r) visible_ = false;
    return r;
  }

  // The calls so far, e.g. "position 675,860", "size 570x84", "show", "above", "hide".
  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] bool visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Set these before the code under test runs.
  bool created = true;
  std::optional<pill::Monitor> primary;
  std::vector<pill::Monitor> monitor_list;
  std::map<WindowHandle, pill::Rect> window_monitors;
  std::optional<std::string> primary_error, monitors_error, position_error, size_error, show_error, above_error,
      hide_error;

 private:
  Result record(std::string call, const std::optional<std::string>& error) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (error) return std::unexpected(*error);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  bool visible_ = false;            // guarded by mutex_
};

}  // namespace parlowen::testing

#pragma once
// A shell without a desktop: windows are entries in a table with a visible
// and a minimised flag, every operation is recorded, events are kept, and
// each operation can be told to fail.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"

namespace parlowen::testing {

class FakeShell final : public app::Shell {
 public:
  struct Window {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
  };
  struct Event {
    std::string window;  // "" for every window
    std::string name;
    nlohmann::ordered_json payload;
  };

  FakeShell() { windows_[std::string(app::kMainWindow)] = {}; }

  // Operation names ("show", "unminimize", "focus", "hide", ...) that fail
  // with the text "<name> failed".
  std::set<std::string> failing;
  std::filesystem::path resources = "/nonexistent/resources";
  bool resources_fail = false;
  std::vector<std::string> args = {"/usr/bin/parlowen"};

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  app::ShellResult show_window(std::string_view label) override {
    return op("show", label, [](Window& w) { w.visible = true; });
  }
  app::ShellResult show_window_inactive(std::string_view label) override {
    return op("show_inactive", label, [](Window& w) { w.visible = true; });
  }
  app::ShellResult hide_window(std::string_view label) override {
    return op("hide", label, [](Window& w) { w.visible = false; });
  }
  app::ShellResult unminimize_window(std::string_view label) override {
    return op("unminimize", label, [](Window& w) { w.minimized = false; });
  }
  app::ShellResult focus_window(std::string_view label) override {
    return op("focus", label, [](Window& w) { w.focused = true; });
  }
  app::ShellResult set_window_position(std::string_view label, int, int) override {
    return op("position", label, [](Window&) {});
  }
  app::ShellResult set_window_size(std::string_view label, int, int) override {
    return op("size", label, [](Window&) {});
  }
  std::expected<std::vector<app::Monitor>, std::string> monitors() override { return monitor_list; }
  std::vector<app::Monitor> monitor_list;

  app::ShellResult create_pill_window() override {
    std::lock_guard lock(mutex_);
    if (failing.contains("create_pill")) return std::unexpected(std::string("create_pill failed"));
    windows_[std::string(app::kPillWindow)] = {};
    return {};
  }
  // What pill_window() answers; none by default.
  std::shared_ptr<pill::PillWindow> pill;
  std::shared_ptr<pill::PillWindow> pill_window() override { return pill; }

  std::expected<void, std::string> emit_to(std::string_view window, std::string_view name,
                                           const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(std::string(window))) return std::unexpected(std::string("no window"));
    events_.push_back({std::string(window), std::string(name), payload});
    if (failing.contains("emit")) return std::unexpected(std::string("emit failed"));
    return {};
  }
  app::ShellResult emit_all(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(name), payload});
    if (failing.contains("emit")) return std::unexpected(std::string("emit failed"));
    return {};
  }

  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  std::expected<std::filesystem::path, std::string> resource_dir() override {
    if (resources_fail) return std::unexpected(std::string("no resource folder"));
    return resources;
  }
  std::string package_version() override { return "1.2.3-beta.1+7"; }
  std::vector<std::string> launch_args() override { return args; }

  // Test side.
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
  }
  void set_window(std::string_view label, Window w) {
    std::lock_guard lock(mutex_);
    windows_[std::string(label)] = w;
  }
  [[nodiscard]] Window window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return windows_.at(std::string(label));
  }
  // Every window operation so far, as "name:label", in order.
  [[nodiscard]] std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  [[nodiscard]] std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  template <typename F>
  app::ShellResult op(const std::string& name, std::string_view label, F change) {
    std::lock_guard lock(mutex_);
    operations_.push_back(name + ":" + std::string(label));
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::unexpected(std::string("no window ") + std::string(label));
    if (failing.contains(name)) return std::unexpected(name + " failed");
    change(it->second);
    return {};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> operations_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
};

}  // namespace parlowen::testing

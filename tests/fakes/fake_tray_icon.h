#pragma once
// A tray icon in memory: keeps the status text and the menu it was given,
// can be told to fail, and lets a test choose entries or connect a host.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tray.h"

namespace parlowen::testing {

class FakeTrayIcon final : public app::TrayIcon {
 public:
  std::expected<void, std::string> set_status(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (status_failure) return std::unexpected(*status_failure);
    status = std::string(text);
    ++status_sets;
    return {};
  }
  std::expected<void, std::string> set_menu(const std::vector<app::TrayMenuEntry>& entries) override {
    std::lock_guard lock(mutex_);
    if (menu_failure) return std::unexpected(*menu_failure);
    menu = entries;
    ++menu_sets;
    return {};
  }
  bool connected() override { return is_connected; }
  void on_menu(std::function<void(const std::string&)> handler) override { menu_handler_ = std::move(handler); }
  void on_connection(std::function<void(bool)> handler) override { connection_handler_ = std::move(handler); }

  // Test side: the user chooses an entry; a host comes or goes.
  void choose(const std::string& id) {
    if (menu_handler_) menu_handler_(id);
  }
  void connect(bool now) {
    is_connected = now;
    if (connection_handler_) connection_handler_(now);
  }

  std::optional<std::string> status_failure;
  std::optional<std::string> menu_failure;
  std::string status;
  std::vector<app::TrayMenuEntry> menu;
  int status_sets = 0;
  int menu_sets = 0;
  bool is_connected = true;

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(bool)> connection_handler_;
};

}  // namespace parlowen::testing

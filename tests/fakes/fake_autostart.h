/*
 * Keeps the login entry as a plain flag that enabling and disabling set through one shared path,
 * with separate optional error texts that make reads or writes fail.
 */
#pragma once
// A start-at-login entry in memory; reading and changing it can be made to fail.

#include <optional>
#include <string>

#include "app/autostart.h"

namespace parlowen::testing {

class FakeAutostart final : public app::AutostartService {
 public:
  std::expected<bool, std::string> is_enabled() override {
    if (read_failure) return std::unexpected(*read_failure);
    return enabled;
  }
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }

  bool enabled = false;
  int writes = 0;
  std::optional<std::string> read_failure;
  std::optional<std::string> write_failure;

 private:
  std::expected<void, std::string> change(bool wanted) {
    // Counted before the failure check, so writes includes failed attempts, which leave enabled as
    // it was.
    ++writes;
    if (write_failure) return std::unexpected(*write_failure);
    enabled = wanted;
    return {};
  }
};

}  // namespace parlowen::testing

#pragma once
// Records what would have been opened or started; chosen programs fail to start.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/opener.h"

namespace parlowen::testing {

class FakeOpener final : public app::Opener {
 public:
  std::expected<void, std::string> open(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened.push_back(target);
    if (open_fails) return std::unexpected(std::string("xdg-open: not found"));
    return {};
  }
  std::expected<void, std::string> spawn(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    spawned.push_back(argv);
    if (missing_programs.contains(argv.at(0))) return std::unexpected(argv.at(0) + ": not found");
    return {};
  }

  bool open_fails = false;
  std::set<std::string> missing_programs;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> spawned;

 private:
  std::mutex mutex_;
};

}  // namespace parlowen::testing

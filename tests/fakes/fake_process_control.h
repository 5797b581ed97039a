#pragma once
// Records the start of the new version and the exit instead of doing them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/package_install.h"

namespace parlowen::testing {

class FakeProcessControl final : public update::ProcessControl {
 public:
  struct Start {
    std::filesystem::path program;
    std::vector<std::string> args;
  };

  std::expected<void, update::UpdaterError> start_detached(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args) override {
    starts.push_back({program, args});
    if (start_failure) return std::unexpected(*start_failure);
    return {};
  }
  void exit_process(int code) override { exit_code = code; }

  std::optional<update::UpdaterError> start_failure;  // when set, every start fails with it
  std::vector<Start> starts;
  std::optional<int> exit_code;
};

}  // namespace parlowen::testing

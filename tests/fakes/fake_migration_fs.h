#pragma once
// The real file system with a log of every call and failures on demand:
// `fail` picks calls that answer an error instead of running.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "data_location/migration_fs.h"

namespace parlowen::testing {

class FakeMigrationFs final : public data_location::MigrationFs {
 public:
  enum class Op { Rename, CopyFile, PathExists, ListFolder };
  struct Call {
    Op op;
    std::filesystem::path from;
    std::filesystem::path to;  // Rename and CopyFile only
    friend bool operator==(const Call&, const Call&) = default;
  };

  std::expected<void, std::error_code> migration_rename(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) override {
    if (auto e = record({Op::Rename, from, to})) return std::unexpected(*e);
    return real().migration_rename(from, to);
  }
  std::expected<void, std::error_code> migration_copy_file(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) override {
    if (auto e = record({Op::CopyFile, from, to})) return std::unexpected(*e);
    auto copied = real().migration_copy_file(from, to);
    if (copied && after_copy) after_copy(from);
    return copied;
  }
  std::expected<bool, std::error_code> migration_path_exists(const std::filesystem::path& path) override {
    if (auto e = record({Op::PathExists, path, {}})) return std::unexpected(*e);
    return real().migration_path_exists(path);
  }
  std::expected<std::vector<data_location::FolderEntry>, std::error_code>
  migration_list_folder(const std::filesystem::path& folder) override {
    if (auto e = record({Op::ListFolder, folder, {}})) return std::unexpected(*e);
    return real().migration_list_folder(folder);
  }

  // Answers an error for the calls it picks (nullopt: run the call).
  std::function<std::optional<std::error_code>(const Call&)> fail;
  // Runs after each successful file copy, with the source.
  std::function<void(const std::filesystem::path&)> after_copy;

  std::vector<Call> calls;

 private:
  static data_location::MigrationFs& real() { return data_location::system_migration_fs(); }
  std::optional<std::error_code> record(Call call) {
    calls.push_back(call);
    return fail ? fail(call) : std::nullopt;
  }
};

}  // namespace parlowen::testing

#pragma once
// Mounts for fault tests. The test program enters a mount namespace of its
// own before main (as root; otherwise inside a user namespace where the
// system allows one), so every mount it makes is private and ends with it.
// Tests that need a mount skip when neither is possible.

#include <cstdint>
#include <filesystem>

namespace parlowen::testing {

// Whether this process may mount (in its private namespace).
[[nodiscard]] bool private_mounts_available();

// A tmpfs of `bytes` mounted on `dir` (created when missing) for the
// object's life.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path dir, std::uint64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Remounts it read-only (true) or writable again (false).
  [[nodiscard]] bool set_read_only(bool read_only);

 private:
  std::filesystem::path dir_;
  std::uint64_t bytes_;
  bool mounted_ = false;
};

// Fills the file system of `dir` to the last byte with the file `dir`/filler.
void fill_disk(const std::filesystem::path& dir);

}  // namespace parlowen::testing

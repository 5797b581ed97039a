#pragma once
// Incremental SHA-256 (OpenSSL) with lowercase hexadecimal output.
//
// One object per thread; objects are independent.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace parlowen {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // Finishes the digest; the object then starts over for a new one.
  [[nodiscard]] std::array<std::uint8_t, 32> finish();
  // finish() as 64 lowercase hex characters.
  [[nodiscard]] std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-256 of `bytes` as 64 lowercase hex characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Lowercase hex of any bytes.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace parlowen

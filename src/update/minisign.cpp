#include "update/minisign.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace parlowen::update {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

template <auto Free>
struct CDelete {
  template <typename T>
  void operator()(T* p) const noexcept { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, CDelete<&EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CDelete<&EVP_MD_CTX_free>>;

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                    std::string_view message) {
  PKey key{EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size())};
  MdCtx ctx{EVP_MD_CTX_new()};
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}


// The four lines of a signature file; a final line break is optional and
// CR LF line ends are accepted.
std::optional<std::vector<std::string_view>> signature_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 4) return std::nullopt;
  return lines;
}

}  // namespace

struct Blake2b512::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {}
Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(std::string_view bytes) {
  if (impl_->ok) impl_->ok = EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Blake2b512::finish() {
  std::string out(64, '\0');
  unsigned int size = 0;
  const bool done = impl_->ok &&
                    EVP_DigestFinal_ex(impl_->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size) == 1 &&
                    size == out.size();
  impl_->ok = false;
  if (!done) return std::nullopt;
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        group <<= 6;
        continue;
      }
      const std::size_t v = kAlphabet.find(c);
      if (v == std::string_view::npos || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits under the padding must be zero, so every text has one decoding.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
  }
  return out;
}

std::expected<MinisignKey, UpdaterError> parse_minisign_public_key(std::string_view base64_line) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!base64_line.empty() && space(base64_line.front())) base64_line.remove_prefix(1);
  while (!base64_line.empty() && space(base64_line.back())) base64_line.remove_suffix(1);
  const auto raw = decode_base64(base64_line);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::unexpected(UpdaterError::PublicKeyDecode);
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<std::string, UpdaterError>
verify_minisign(const MinisignKey& key, std::string_view signature_text, std::string_view data) {
  Blake2b512 hash;
  hash.update(data);
  const auto digest = hash.finish();
  if (!digest) return std::unexpected(UpdaterError::SignatureInvalid);
  return verify_minisign(key, signature_text,
                         SignedData{*digest, [data]() -> std::expected<std::string, UpdaterError> {
                                      return std::string(data);
                                    }});
}

std::expected<std::string, UpdaterError>
verify_minisign(const MinisignKey& key, std::string_view signature_text, const SignedData& data) {
  const auto lines = signature_lines(signature_text);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) || !(*lines)[2].starts_with(kTrustedPrefix))
    return std::unexpected(UpdaterError::SignatureDecode);
  const auto signature = decode_base64((*lines)[1]);
  const auto global_signature = decode_base64((*lines)[3]);
  if (!signature || signature->size() != 74 || !global_signature || global_signature->size() != 64)
    return std::unexpected(UpdaterError::SignatureDecode);

  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::unexpected(UpdaterError::SignatureAlgorithm);
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2, signature->begin() + 10,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    return std::unexpected(UpdaterError::SignatureKey);

  const std::string_view sig = std::string_view(*signature).substr(10);
  if (algorithm == "ED") {
    if (!ed25519_verify(key.public_key, sig, data.blake2b512)) return std::unexpected(UpdaterError::SignatureInvalid);
  } else {
    if (!data.read_all) return std::unexpected(UpdaterError::Internal);
    const auto whole = data.read_all();
    if (!whole) return std::unexpected(whole.error());
    if (!ed25519_verify(key.public_key, sig, *whole)) return std::unexpected(UpdaterError::SignatureInvalid);
  }

  std::string trusted_comment((*lines)[2].substr(kTrustedPrefix.size()));
  if (!ed25519_verify(key.public_key, *global_signature, std::string(sig) + trusted_comment))
    return std::unexpected(UpdaterError::SignatureInvalid);
  return trusted_comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const std::size_t end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace parlowen::update

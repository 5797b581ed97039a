#include "update/package_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "update/minisign.h"

namespace parlowen::testing {

struct TestSigningKey::Impl {
  EVP_PKEY* key = nullptr;
  std::array<std::uint8_t, 8> key_id{};
};

TestSigningKey::TestSigningKey() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &impl_->key) != 1 ||
      RAND_bytes(impl_->key_id.data(), static_cast<int>(impl_->key_id.size())) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("cannot generate an Ed25519 key");
  }
  EVP_PKEY_CTX_free(ctx);
}

TestSigningKey::TestSigningKey(std::string_view seed, std::string_view key_id) : impl_(std::make_unique<Impl>()) {
  if (seed.size() != 32 || key_id.size() != impl_->key_id.size()) throw std::invalid_argument("seed or key id size");
  impl_->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (impl_->key == nullptr) throw std::runtime_error("cannot make an Ed25519 key");
  std::copy(key_id.begin(), key_id.end(), impl_->key_id.begin());
}

const TestSigningKey& test_build_signing_key() {
  static const TestSigningKey key("parlowen-update-test-key-only-01", "TestUpd!");
  return key;
}

void write_loopback_certificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      ok = ok && ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  FILE* cert_file = ok ? std::fopen(cert_path.c_str(), "w") : nullptr;
  ok = cert_file != nullptr && PEM_write_X509(cert_file, cert) == 1;
  if (cert_file != nullptr) std::fclose(cert_file);
  FILE* key_file = ok ? std::fopen(key_path.c_str(), "w") : nullptr;
  ok = key_file != nullptr && PEM_write_PrivateKey(key_file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (key_file != nullptr) std::fclose(key_file);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot write the loopback certificate");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(impl_->key); }

std::string TestSigningKey::public_key_line() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(impl_->key, raw, &size) != 1 || size != 32)
    throw std::runtime_error("cannot read the public key");
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(impl_->key_id.data()), impl_->key_id.size());
  bytes.append(reinterpret_cast<const char*>(raw), size);
  return update::encode_base64(bytes);
}

std::string TestSigningKey::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t size = sig.size();
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) throw std::runtime_error("cannot sign");
  return sig;
}

std::string TestSigningKey::sign(std::string_view data, std::string_view trusted_comment,
                                 std::string_view algorithm) const {
  std::string message(data);
  if (algorithm == "ED") {
    message.assign(64, '\0');
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(message.data()), &size, EVP_blake2b512(),
               nullptr);
  }
  const std::string signature = raw_sign(message);
  std::string line2(algorithm);
  line2.append(reinterpret_cast<const char*>(impl_->key_id.data()), impl_->key_id.size());
  line2 += signature;
  const std::string global = raw_sign(signature + std::string(trusted_comment));
  return "untrusted comment: signature from a test key\n" + update::encode_base64(line2) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + update::encode_base64(global) + "\n";
}

std::string make_tar(const std::vector<TarEntry>& entries, bool gzip) {
  return make_filtered_tar(entries, gzip ? "gzip" : nullptr);
}

std::string make_filtered_tar(const std::vector<TarEntry>& entries, const char* filter) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (filter != nullptr && archive_write_add_filter_by_name(a, filter) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::invalid_argument(filter);
  }
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case TarEntry::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.type == TarEntry::Type::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace parlowen::testing

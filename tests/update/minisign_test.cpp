// Signature checks in the minisign format, against key pairs generated here.

#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "update/package_fixtures.h"

namespace parlowen::update {
namespace {

using testing::TestSigningKey;

TEST(Base64, DecodesStrictlyAndRoundTrips) {
  for (const std::string_view bytes : {"", "f", "fo", "foo", "foob", "\xff\x00\x80"}) {
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(decode_base64(text), std::string(bytes)) << text;
  }
  const char* bad[] = {
      "Zg",       // missing padding
      "Zg=",      // short padding
      "Z===",     // three padding characters
      "Zh==",     // bits under the padding are not zero
      "Zm9v\n",   // a line break
      "Zm 9v",    // a space
      "Zg==Zm9v", // padding before the end
      "Zm9-",     // the URL alphabet
  };
  for (const char* text : bad) EXPECT_EQ(decode_base64(text), std::nullopt) << text;
}

TEST(MinisignKey, RejectsWhatIsNotAnEd25519Key) {
  const TestSigningKey key;
  EXPECT_TRUE(parse_minisign_public_key("  " + key.public_key_line() + "\n").has_value());
  const std::string bad[] = {
      "",
      "not base64!",
      encode_base64("Ed" + std::string(39, 'k')),   // one byte short
      encode_base64("RW" + std::string(40, 'k')),   // another algorithm
  };
  for (const std::string& line : bad) EXPECT_ERROR(parse_minisign_public_key(line), UpdaterError::PublicKeyDecode);
}

class MinisignVerify : public ::testing::Test {
 protected:
  const TestSigningKey signer_;
  const MinisignKey key_ = *parse_minisign_public_key(signer_.public_key_line());
  const std::string data_ = std::string("package bytes\0\xff", 16);
  const std::string comment_ = "timestamp:1700000000\tfile:parlowen.tar\tversion:1.4.0";
};

TEST_F(MinisignVerify, BothAlgorithmsVerifyAndAnswerTheTrustedComment) {
  for (const char* algorithm : {"ED", "Ed"}) {
    SCOPED_TRACE(algorithm);
    auto comment = verify_minisign(key_, signer_.sign(data_, comment_, algorithm), data_);
    ASSERT_OK(comment);
    EXPECT_EQ(*comment, comment_);
    EXPECT_EQ(signed_version(*comment), "1.4.0");
  }
}

TEST_F(MinisignVerify, RefusesTamperingAndForeignSignatures) {
  const std::string good = signer_.sign(data_, comment_);
  std::string tampered_data = data_;
  tampered_data[3] ^= 0x01;
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("version:1.4.0"), 13, "version:9.9.9");
  const TestSigningKey other;
  const std::string crlf = [&] {
    std::string s;
    for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  }();
  EXPECT_OK(verify_minisign(key_, crlf, data_));  // CR LF line ends are fine

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    UpdaterError want;
  };
  const Case cases[] = {
      {"one byte of the data changed", good, tampered_data, UpdaterError::SignatureInvalid},
      {"trusted comment changed", tampered_comment, data_, UpdaterError::SignatureInvalid},
      {"another key", other.sign(data_, comment_), data_, UpdaterError::SignatureKey},
      {"unsupported algorithm", signer_.sign(data_, comment_, "Xy"), data_, UpdaterError::SignatureAlgorithm},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), data_, UpdaterError::SignatureDecode},
      {"no untrusted comment", good.substr(good.find(':')), data_, UpdaterError::SignatureDecode},
      {"empty", "", data_, UpdaterError::SignatureDecode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(verify_minisign(key_, c.signature, c.data), c.want);
  }
}

TEST(SignedVersion, ReadsTheVersionField) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"timestamp:1\tfile:p.tar\tversion:1.4.0", "1.4.0"},
      {"version:2.0.0-rc.1 hashed", "2.0.0-rc.1"},
      {"timestamp:1\tfile:p.tar", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
  };
  for (const auto& [comment, want] : cases) EXPECT_EQ(signed_version(comment), want) << comment;
}

}  // namespace
}  // namespace parlowen::update

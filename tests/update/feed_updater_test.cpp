// The feed updater from the manifest to the hand-over, with the feed and the
// packages served from memory, packages signed here, and the install done in
// a fresh folder with the process start and exit recorded.

#include "update/feed_updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_http_fetcher.h"
#include "fakes/fake_process_control.h"
#include "support/expected.h"
#include "support/test_dir.h"
#include "update/minisign.h"
#include "update/package_fixtures.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFeed = "https://updates.example/parlowen/latest.json";
constexpr const char* kPackageUrl = "https://updates.example/parlowen/parlowen-1.4.0.tar.gz";

class FeedUpdaterTest : public ::testing::Test {
 public:  // the case table arranges the fixture through lambdas
  FeedUpdaterTest() {
    config_.feed_url = kFeed;
    config_.public_key = signer_.public_key_line();
    config_.current_version = "1.3.0";
    config_.layout = InstallLayout{dir_.path(), "bin/parlowen", "1.3.0", {}};
    config_.max_package_bytes = 1 << 20;
    serve("1.4.0", package_, signer_.sign(package_, "timestamp:1700000000\tversion:1.4.0"));
  }

  // Publishes a manifest for `version` whose package is `package`.
  void serve(const std::string& version, const std::string& package, const std::string& signature,
             const std::string& url = kPackageUrl) {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "改善"},
        {"platforms",
         {{"linux-x86_64", {{"url", url}, {"size", package.size()}, {"signature", encode_base64(signature)}}}}}};
    fetcher_->bodies.insert_or_assign(kFeed, manifest.dump());
    fetcher_->bodies.insert_or_assign(url, package);
  }

  std::shared_ptr<UpdaterService> service() {
    return make_feed_updater_service(config_, fetcher_, process_);
  }

  std::expected<std::shared_ptr<UpdateHandle>, UpdaterError> check() {
    auto updater = service()->build(15s, [this] { ++hooks_; });
    if (!updater) return std::unexpected(updater.error());
    return (*updater)->check();
  }

  std::expected<PackageFile, UpdaterError> download(UpdateHandle& handle) {
    auto running = handle.start_download([this] { ++chunks_; });
    while (!running->wait_for(1s)) {
    }
    return running->take_result();
  }

  testing::TempDir dir_;
  const testing::TestSigningKey signer_;
  const std::string package_ = testing::make_tar({testing::tar_file("bin/parlowen", "#!/bin/sh\n", 0755)}, true);
  std::shared_ptr<testing::FakeHttpFetcher> fetcher_ = std::make_shared<testing::FakeHttpFetcher>();
  std::shared_ptr<testing::FakeProcessControl> process_ = std::make_shared<testing::FakeProcessControl>();
  UpdateConfig config_;
  int hooks_ = 0;
  int chunks_ = 0;
};

TEST_F(FeedUpdaterTest, OffersANewerReleaseDownloadsVerifiesAndInstallsIt) {
  auto handle = check();
  ASSERT_OK(handle);
  ASSERT_NE(*handle, nullptr);
  EXPECT_EQ((*handle)->version(), "1.4.0");
  ASSERT_EQ(fetcher_->requests.size(), 1u);
  EXPECT_EQ(fetcher_->requests[0].total_limit, std::optional<std::chrono::milliseconds>(15s));
  EXPECT_TRUE(fetcher_->requests[0].https_only);

  (*handle)->clear_time_limit();
  const testing::ScopedUmask umask(022);
  auto package = download(**handle);
  ASSERT_OK(package);
  EXPECT_EQ(package->read_all(), package_);
  EXPECT_GT(chunks_, 0);
  EXPECT_EQ(fetcher_->requests[1].total_limit, std::nullopt) << "the download has no overall limit";
  EXPECT_EQ(fetcher_->requests[1].max_bytes, package_.size());
  // Kept in a file beside the versions, the user's alone, that leaves no name behind.
  // (A versions folder that is gone fails the download: see below.)
  struct stat file {};
  ASSERT_EQ(::fstat(package->fd(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  ASSERT_OK((*handle)->install(std::move(*package)));
  EXPECT_EQ(hooks_, 1);
  EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / "current"), "1.4.0");
  ASSERT_EQ(process_->starts.size(), 1u);
  EXPECT_EQ(process_->exit_code, 0);
}

TEST_F(FeedUpdaterTest, SameOrOlderReleaseIsNoUpdate) {
  for (const char* running : {"1.4.0", "1.4.1", "2.0.0-rc.1"}) {
    config_.current_version = running;
    auto handle = check();
    ASSERT_OK(handle);
    EXPECT_EQ(*handle, nullptr) << running;
  }
  config_.current_version = "1.4.0-rc.2";
  EXPECT_NE(*check(), nullptr) << "the release is newer than its candidate";
}

TEST_F(FeedUpdaterTest, CheckFailures) {
  struct Case {
    const char* name;
    std::function<void(FeedUpdaterTest&)> arrange;
    UpdaterError want;
  };
  const Case cases[] = {
      {"no feed configured", [](FeedUpdaterTest& t) { t.config_.feed_url.clear(); }, UpdaterError::NoFeedAddress},
      {"feed over plain http", [](FeedUpdaterTest& t) { t.config_.feed_url = "http://updates.example/latest.json"; },
       UpdaterError::InsecureAddress},
      {"no public key", [](FeedUpdaterTest& t) { t.config_.public_key.clear(); }, UpdaterError::PublicKeyDecode},
      {"running version unreadable", [](FeedUpdaterTest& t) { t.config_.current_version = "dev"; },
       UpdaterError::BadVersion},
      {"feed answers an error", [](FeedUpdaterTest& t) { t.fetcher_->bodies.erase(kFeed); }, UpdaterError::HttpStatus},
      {"feed unreachable",
       [](FeedUpdaterTest& t) {
         t.fetcher_->bodies.insert_or_assign(kFeed, std::unexpected(FetchError{FetchErrorKind::Transport}));
       },
       UpdaterError::Transport},
      {"feed answers HTML", [](FeedUpdaterTest& t) { t.fetcher_->bodies.insert_or_assign(kFeed, "<html>"); },
       UpdaterError::ManifestNotJson},
      {"manifest without version",
       [](FeedUpdaterTest& t) { t.fetcher_->bodies.insert_or_assign(kFeed, R"({"platforms":{}})"); },
       UpdaterError::ManifestUnreadable},
      {"size as text",
       [](FeedUpdaterTest& t) {
         t.fetcher_->bodies.insert_or_assign(
             kFeed, R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://a/b","size":"9","signature":""}}})");
       },
       UpdaterError::ManifestUnreadable},
      {"no package for this platform",
       [](FeedUpdaterTest& t) {
         t.fetcher_->bodies.insert_or_assign(kFeed, R"({"version":"1.4.0","platforms":{"windows-x86_64":{}}})");
       },
       UpdaterError::NoPlatformPackage},
      {"offered version unreadable", [](FeedUpdaterTest& t) { t.serve("1.4", t.package_, "s\nx\ny\nz"); },
       UpdaterError::BadVersion},
      {"package over plain http",
       [](FeedUpdaterTest& t) { t.serve("1.4.0", t.package_, "s\nx\ny\nz", "http://updates.example/p.tar"); },
       UpdaterError::InsecureAddress},
      {"package above the size ceiling",
       [](FeedUpdaterTest& t) {
         t.fetcher_->bodies.insert_or_assign(
             kFeed, R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://a/b","size":9223372036854775808,"signature":"cw=="}}})");
       },
       UpdaterError::PackageTooLarge},
      {"signature is not text",
       [](FeedUpdaterTest& t) { t.serve("1.4.0", t.package_, std::string("\xff\xfe", 2)); },
       UpdaterError::SignatureDecode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedUpdaterTest& self = *this;
    const UpdateConfig saved = config_;
    const auto bodies = fetcher_->bodies;
    c.arrange(self);
    EXPECT_ERROR(check(), c.want);
    config_ = saved;
    fetcher_->bodies = bodies;
  }
}

TEST_F(FeedUpdaterTest, DownloadRefusesPackagesThatDoNotMatchTheirSignature) {
  std::string tampered = package_;
  tampered[tampered.size() / 2] ^= 0x01;
  const testing::TestSigningKey other;
  struct Case {
    const char* name;
    std::string served;     // the bytes the package address answers
    std::string signature;  // made over package_ unless said otherwise
    UpdaterError want;
  };
  const Case cases[] = {
      {"tampered package", tampered, signer_.sign(package_, "version:1.4.0"), UpdaterError::SignatureInvalid},
      {"signed with another key", package_, other.sign(package_, "version:1.4.0"), UpdaterError::SignatureKey},
      {"signed for another version", package_, signer_.sign(package_, "version:1.3.9"),
       UpdaterError::SignedVersionMismatch},
      {"signature names no version", package_, signer_.sign(package_, "timestamp:1700000000"),
       UpdaterError::SignedVersionMissing},
      {"shorter than announced", package_.substr(1), signer_.sign(package_, "version:1.4.0"), UpdaterError::PackageSize},
      {"tampered, legacy signature over the data", tampered, signer_.sign(package_, "version:1.4.0", "Ed"),
       UpdaterError::SignatureInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("1.4.0", package_, c.signature);
    fetcher_->bodies.insert_or_assign(kPackageUrl, c.served);
    auto handle = check();
    ASSERT_OK(handle);
    EXPECT_ERROR(download(**handle), c.want);
  }
}

// A legacy signature over the data itself is checked over the file read back.
TEST_F(FeedUpdaterTest, ALegacySignatureIsCheckedOverThePackageFile) {
  serve("1.4.0", package_, signer_.sign(package_, "version:1.4.0", "Ed"));
  auto handle = check();
  ASSERT_OK(handle);
  auto package = download(**handle);
  ASSERT_OK(package);
  ASSERT_OK((*handle)->install(std::move(*package)));
  EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / "current"), "1.4.0");
}

// A package that cannot be kept on disk fails the download, not the program.
TEST_F(FeedUpdaterTest, APackageThatCannotBeKeptFailsTheDownload) {
  config_.layout->root = dir_ / "gone";
  auto handle = check();
  ASSERT_OK(handle);
  EXPECT_ERROR(download(**handle), UpdaterError::Io);
}

TEST_F(FeedUpdaterTest, AProgramOutsideTheInstallLayoutIsNotInstalledOver) {
  config_.layout = std::unexpected(LayoutError::NotInstalled);
  auto handle = check();
  ASSERT_OK(handle);
  auto package = download(**handle);
  ASSERT_OK(package);
  EXPECT_ERROR((*handle)->install(std::move(*package)), UpdaterError::NotInstalled);
  EXPECT_EQ(hooks_, 0);
  EXPECT_TRUE(process_->starts.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FeedUpdaterTest, InstallRefusesBytesThatDoNotVerify) {
  auto handle = check();
  ASSERT_OK(handle);
  std::string tampered = package_;
  tampered.back() ^= 0x01;
  auto file = PackageFile::holding(dir_.path(), tampered);
  ASSERT_OK(file);
  EXPECT_ERROR((*handle)->install(std::move(*file)), UpdaterError::SignatureInvalid);
  EXPECT_EQ(hooks_, 0);
  EXPECT_TRUE(process_->starts.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "1.4.0"));
}

}  // namespace
}  // namespace parlowen::update

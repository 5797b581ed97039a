// The whole updater against a hostile feed: the real feed updater, libcurl
// and the install routine, with the manifest and packages served over HTTPS
// on loopback (a test certificate authority), an installed version in a
// fresh folder, and only the start of the new version and the exit faked.
// Every hostile case must leave the installed version as it was.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_process_control.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_tray_refresher.h"
#include "support/test_dir.h"
#include "update/feed_updater.h"
#include "update/minisign.h"
#include "update/package_fixtures.h"
#include "update/status_ops.h"
#include "update/update_check.h"
#include "update/update_install.h"

namespace parlowen::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stop = InstallStopReason;

// Steady time that, once told to, moves 20 s forward at every reading: the
// stall watch then sees a minute without data within a few of its slices.
class LeapingClock final : public Clock {
 public:
  SteadyTime now() const override {
    return std::chrono::steady_clock::now() + std::chrono::seconds(offset_ += leap_.load());
  }
  std::int64_t unix_ms() const override { return 0; }
  void sleep_for(Millis d) override { std::this_thread::sleep_for(d); }
  void leap() { leap_ = 20; }

 private:
  std::atomic<std::int64_t> leap_{0};
  mutable std::atomic<std::int64_t> offset_{0};
};

class HostileFeedTest : public ::testing::Test {
 public:  // the case table arranges the fixture through lambdas
  HostileFeedTest() {
    testing::write_loopback_certificate((dir_ / "cert.pem").string(), (dir_ / "key.pem").string());
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, 60s, [this] { return released_; });
        sink.done();
        return true;
      });
    });
    server_->Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/package");
    });
    server_->Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto file = files_.find(req.matches[1]);
      if (file == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(file->second, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!server_->is_running()) throw std::runtime_error("the https server did not listen within 10 s");

    root_ = dir_ / "home/.local/lib/parlowen";
    testing::write_test_file(root_ / "1.0.0/bin/parlowen", "installed");
    fs::create_directory_symlink("1.0.0", root_ / "current");

    UpdateConfig config;
    config.feed_url = url("/manifest.json");
    config.public_key = signer_.public_key_line();
    config.current_version = "1.0.0";
    config.max_package_bytes = 1 << 20;
    config.ca_file = (dir_ / "cert.pem").string();
    config.layout = InstallLayout{root_, "bin/parlowen", "1.0.0", {}};
    app_.home = home::new_home_state(std::make_shared<testing::FakeHistoryAccess>(),
                                     std::make_shared<testing::FakeSettingsAccess>(),
                                     std::make_shared<testing::FakeDictionaryAccess>());
    app_.events = std::make_shared<testing::FakeEventSink>();
    app_.tray = std::make_shared<testing::FakeTrayRefresher>();
    app_.updater = make_feed_updater_service(config, make_http_fetcher(), process_);
    app_.clock = clock_;
    app_.timer = std::make_shared<testing::FakeClock>();
    app_.spawn_blocking = [](std::function<void()> job) { job(); };
    app_.find_controller = [] { return nullptr; };
    app_.find_llm = [] { return nullptr; };
  }

  ~HostileFeedTest() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Announces `version` with a package at `package_url` of `size` bytes and
  // this signature.
  void announce(const std::string& version, const std::string& package_url, std::uint64_t size,
                const std::string& signature) {
    const nlohmann::json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", package_url}, {"size", size}, {"signature", encode_base64(signature)}}}}}};
    std::lock_guard lock(mutex_);
    files_["manifest.json"] = manifest.dump();
  }
  void serve_package(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    files_["package"] = bytes;
  }

  // What the page shows after a check, and after the install button when the
  // check offered a release: the stop reason, if it came to an install.
  std::optional<std::expected<void, Stop>> check_then_install() {
    if (begin_update_check(*app_.home)) publish_update_check_result(app_, check_for_update(app_).outcome);
    if (app_.home->update_status_snapshot().kind != UpdateKind::Available) return std::nullopt;
    return install_available_update(app_);
  }

  // The installed version is as it was: the same folders and the same link.
  void expect_untouched() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"1.0.0", "current"}));
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
    EXPECT_EQ(testing::read_test_file(root_ / "1.0.0/bin/parlowen"), "installed");
    EXPECT_TRUE(process_->starts.empty());
  }

  testing::TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;                     // guarded by mutex_
  std::map<std::string, std::string> files_;  // guarded by mutex_
  fs::path root_;
  const testing::TestSigningKey signer_;
  const std::string package_ = testing::make_tar({testing::tar_file("bin/parlowen", "#!/bin/sh\n", 0755)}, true);
  std::shared_ptr<LeapingClock> clock_ = std::make_shared<LeapingClock>();
  std::shared_ptr<testing::FakeProcessControl> process_ = std::make_shared<testing::FakeProcessControl>();
  UpdateApp app_;
};

TEST_F(HostileFeedTest, AnHonestFeedIsInstalled) {
  serve_package(package_);
  announce("2.0.0", url("/package"), package_.size(), signer_.sign(package_, "version:2.0.0"));
  const auto stop = check_then_install();
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(stop->has_value());
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "2.0.0");
  ASSERT_EQ(process_->starts.size(), 1u);
  EXPECT_EQ(process_->exit_code, 0);
}

TEST_F(HostileFeedTest, EveryHostileFeedLeavesTheInstalledVersion) {
  std::string tampered = package_;
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::function<void(HostileFeedTest&)> arrange;
    std::optional<Stop> stop;  // nullopt: refused at the check, no install offered
    UpdateStatus after;
    const char* line;
  };
  const Case cases[] = {
      {"bad signature",
       [&](HostileFeedTest& t) {
         t.serve_package(tampered);
         t.announce("2.0.0", t.url("/package"), t.package_.size(), t.signer_.sign(t.package_, "version:2.0.0"));
       },
       Stop::Verify, {UpdateKind::InstallFailed, "2.0.0", InstallFailureReason::Verify},
       "更新ファイルの取得に失敗しました（種別: 検証）"},
      {"signature of another version",
       [](HostileFeedTest& t) {
         t.serve_package(t.package_);
         t.announce("2.0.0", t.url("/package"), t.package_.size(), t.signer_.sign(t.package_, "version:1.9.0"));
       },
       Stop::Verify, {UpdateKind::InstallFailed, "2.0.0", InstallFailureReason::Verify},
       "更新ファイルの取得に失敗しました（種別: 検証）"},
      {"older version",
       [](HostileFeedTest& t) {
         t.serve_package(t.package_);
         t.announce("0.9.0", t.url("/package"), t.package_.size(), t.signer_.sign(t.package_, "version:0.9.0"));
       },
       std::nullopt, {UpdateKind::UpToDate, "", {}}, nullptr},
      {"size above the ceiling",
       [](HostileFeedTest& t) {
         t.announce("2.0.0", t.url("/package"), std::uint64_t{1} << 63, t.signer_.sign(t.package_, "version:2.0.0"));
       },
       std::nullopt, {UpdateKind::CheckFailed, "", {}},
       "更新の確認に失敗しました（更新なしとは扱いません）（種別: その他）"},
      {"redirect to http",
       [](HostileFeedTest& t) {
         t.serve_package(t.package_);
         t.announce("2.0.0", t.url("/to-http"), t.package_.size(), t.signer_.sign(t.package_, "version:2.0.0"));
       },
       Stop::Download, {UpdateKind::InstallFailed, "2.0.0", InstallFailureReason::Download},
       "更新ファイルの取得に失敗しました（種別: その他）"},
      {"stalled download",
       [](HostileFeedTest& t) {
         t.announce("2.0.0", t.url("/stall"), t.package_.size(), t.signer_.sign(t.package_, "version:2.0.0"));
         t.clock_->leap();
       },
       Stop::Download, {UpdateKind::InstallFailed, "2.0.0", InstallFailureReason::Download},
       "更新ファイルの取得が止まりました（無通信の上限を超えました）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileFeedTest& self = *this;
    app_.home->with_update_status([](UpdateStatus& s) { s = {}; });
    c.arrange(self);
    testing::LogCapture log;
    const auto stop = check_then_install();
    if (c.stop) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(*stop, std::unexpected(*c.stop));
    } else {
      EXPECT_FALSE(stop.has_value());
    }
    EXPECT_EQ(app_.home->update_status_snapshot(), c.after);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
    }
    expect_untouched();
  }
}

}  // namespace
}  // namespace parlowen::update

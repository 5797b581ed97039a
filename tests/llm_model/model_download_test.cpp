#include "llm_model/model_download.h"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/sha256.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_disk_space_probe.h"
#include "fakes/fake_server_process.h"
#include "llm_model/raw_http_server.h"
#include "support/test_dir.h"
#include "update/package_fixtures.h"

namespace parlowen::llm_model {
namespace {

using namespace std::chrono_literals;
using Kind = ModelDownloadError::Kind;
using parlowen::testing::FakeDiskSpaceProbe;
using parlowen::testing::RawHttpServer;
using parlowen::testing::read_test_file;
using parlowen::testing::TempDir;
using parlowen::testing::write_test_file;
using Reply = RawHttpServer::Reply;

constexpr std::uint64_t kMiB = 1 << 20;

std::string make_content(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

const std::string kModel = make_content(3 * kMiB + 123);
const std::uint64_t kB = kModel.size();

// The offset of "Range: bytes=N-" in a request, if any.
std::optional<std::size_t> range_of(const std::string& head) {
  const auto at = head.find("Range: bytes=");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(head.substr(at + 13));
}

Reply full(const std::string& body, std::string extra_head = {}) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_head, body};
}

// A server that honours Range like a well-behaved one.
Reply honour_range(const std::string& head) {
  if (auto from = range_of(head)) {
    return {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(*from) + "-" +
                std::to_string(kB - 1) + "/" + std::to_string(kB) + "\r\nContent-Length: " +
                std::to_string(kB - *from) + "\r\n",
            kModel.substr(*from)};
  }
  return full(kModel);
}

struct Report {
  std::uint64_t so_far;
  bool known;
  std::uint64_t total;
  bool operator==(const Report&) const = default;
};

class ModelDownloadTest : public ::testing::Test {
 protected:
  DownloadTarget target_at(std::string url, std::string sha = sha256_hex(kModel)) const {
    DownloadTarget target;
    target.url = std::move(url);
    target.sha256 = std::move(sha);
    target.bytes = kB;
    target.path = model_;
    return target;
  }
  std::expected<void, ModelDownloadError> download(const RawHttpServer& server, std::string sha = sha256_hex(kModel)) {
    DownloadTarget target = target_at(server.url(), std::move(sha));
    target.https_only = false;  // the scripted server speaks plain http
    return download(target);
  }
  std::expected<void, ModelDownloadError> download(const DownloadTarget& target) {
    reports_.clear();
    return download_resumable(target, cancel_, probe_, [this](std::uint64_t s, bool k, std::uint64_t t) {
      reports_.push_back({s, k, t});
      if (cancel_on_report_) cancel_.store(true);
    });
  }
  void write_partial(std::string_view bytes) { write_test_file(partial_, bytes); }

  TempDir dir_;
  std::filesystem::path model_ = dir_ / "data" / "llm" / "model.gguf";
  std::filesystem::path partial_ = dir_ / "data" / "llm" / "model.part";
  std::atomic<bool> cancel_{false};
  bool cancel_on_report_ = false;
  FakeDiskSpaceProbe probe_;
  std::vector<Report> reports_;
};

TEST_F(ModelDownloadTest, FreshDownloadBecomesTheModelFile) {
  RawHttpServer server(honour_range);
  ASSERT_TRUE(download(server).has_value());
  EXPECT_EQ(read_test_file(model_), kModel);
  EXPECT_FALSE(std::filesystem::exists(partial_));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), (Report{kB, true, kB}));
  for (std::size_t i = 1; i < reports_.size(); ++i) EXPECT_LT(reports_[i - 1].so_far, reports_[i].so_far);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(range_of(server.requests()[0]).has_value());
  EXPECT_EQ(probe_.asked(), dir_ / "data" / "llm");
}

TEST_F(ModelDownloadTest, ResumesOrStartsOverAsTheServerAnswersTheRange) {
  struct Case {
    const char* name;
    RawHttpServer::Handler handler;
    std::size_t requests;
    Report first;
  };
  const auto once = [](Reply first_reply) {
    return [first_reply, n = std::make_shared<int>(0)](const std::string& head) {
      return (*n)++ == 0 ? first_reply : honour_range(head);
    };
  };
  const Case cases[] = {
      {"206 from the offset", honour_range, 1, {100, true, kB}},
      {"range ignored", [](const std::string&) { return full(kModel); }, 1, {kB < kMiB ? kB : kMiB, true, kB}},
      {"206 from zero", once({"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/" + std::to_string(kB) +
                                  "\r\nContent-Length: 10\r\n",
                              kModel.substr(0, 10)}),
       2, {kMiB, true, kB}},
      {"416", once({"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n", ""}), 2, {kMiB, true, kB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(model_);
    write_partial(kModel.substr(0, 100));
    RawHttpServer server(c.handler);
    auto result = download(server);
    ASSERT_TRUE(result.has_value()) << display_text(result.error());
    EXPECT_EQ(read_test_file(model_), kModel);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(range_of(requests[0]), std::optional<std::size_t>(100));
    if (c.requests == 2) {
      EXPECT_FALSE(range_of(requests[1]).has_value());
    }
    ASSERT_FALSE(reports_.empty());
    if (c.first.so_far == 100) {
      EXPECT_EQ(reports_.front(), c.first);
    } else {
      EXPECT_NE(reports_.front().so_far, 100u) << "the partial download was not reused";
    }
  }
}

// The model travels over https alone: a plain-http address, or an https
// address that redirects to plain http, is refused before any byte is asked
// of the plain server; a redirect within https is followed.
TEST_F(ModelDownloadTest, SpeaksOnlyHttpsAlsoOnRedirects) {
  RawHttpServer plain(honour_range);
  const std::string cert = (dir_ / "cert.pem").string();
  parlowen::testing::write_loopback_certificate(cert, (dir_ / "key.pem").string());
  httplib::SSLServer secure(cert.c_str(), (dir_ / "key.pem").c_str());
  secure.Get("/model.gguf", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kModel, "application/octet-stream");
  });
  secure.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/model.gguf"); });
  secure.Get("/to-http", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url()); });
  const int port = secure.bind_to_any_port("127.0.0.1");
  struct Serving {
    httplib::SSLServer& server;
    std::thread thread;
    ~Serving() {
      server.stop();
      thread.join();
    }
  } serving{secure, std::thread([&] { secure.listen_after_bind(); })};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!secure.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(secure.is_running()) << "the https server did not listen within 10 s";
  const std::string https = "https://127.0.0.1:" + std::to_string(port);

  struct Case {
    const char* name;
    std::string url;
    bool downloads;
  };
  const Case cases[] = {
      {"https, redirected within https", https + "/moved", true},
      {"plain http", plain.url(), false},
      {"https, redirected to plain http", https + "/to-http", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(model_);
    DownloadTarget target = target_at(c.url);
    target.ca_file = cert;
    auto result = download(target);
    if (c.downloads) {
      ASSERT_TRUE(result.has_value()) << display_text(result.error());
      EXPECT_EQ(read_test_file(model_), kModel);
    } else {
      EXPECT_FALSE(result.has_value());
      if (!result) {
        EXPECT_EQ(result.error().kind, Kind::Network);
      }
      EXPECT_FALSE(std::filesystem::exists(model_));
    }
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(ModelDownloadTest, FailuresKeepOrRemoveThePartialDownloadByKind) {
  const std::string extra = kModel + "x";
  struct Case {
    const char* name;
    RawHttpServer::Handler handler;
    std::string sha;  // empty: the right digest
    ModelDownloadError want;
    std::string_view code;
    bool partial_kept;
  };
  const Case cases[] = {
      {"announced length too large", [&](const std::string&) { return full(extra); }, "", {Kind::TooLarge, 0, {}},
       "size", false},
      {"server error", [](const std::string&) { return Reply{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n", ""}; }, "",
       {Kind::HttpStatus, 500, {}}, "status", true},
      {"digest differs", honour_range, std::string(64, '0'), {Kind::HashMismatch, 0, {}}, "hash", false},
      {"connection lost", [](const std::string& head) {
         Reply r = honour_range(head);
         r.cut_after = kMiB;
         return r;
       }, "", {Kind::Network, 0, {}}, "network", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_partial(kModel.substr(0, 100));
    RawHttpServer server(c.handler);
    auto result = download(server, c.sha.empty() ? sha256_hex(kModel) : c.sha);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.want) << display_text(result.error());
    EXPECT_EQ(error_code(result.error()), c.code);
    EXPECT_EQ(std::filesystem::exists(partial_), c.partial_kept);
    EXPECT_FALSE(std::filesystem::exists(model_));
  }
  EXPECT_EQ(display_text(ModelDownloadError{Kind::HttpStatus, 500, {}}), "モデルの取得に失敗しました（HTTP 500）");
}

TEST_F(ModelDownloadTest, AFirstDownloadThatFailsLeavesNoEmptyFolder) {
  RawHttpServer refused([](const std::string&) { return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", ""}; });
  ASSERT_FALSE(download(refused).has_value());
  EXPECT_FALSE(std::filesystem::exists(model_.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data")) << "only the model's own folder goes";

  // A kept partial download keeps its folder.
  RawHttpServer cut([](const std::string& head) {
    Reply r = honour_range(head);
    r.cut_after = kMiB;
    return r;
  });
  ASSERT_FALSE(download(cut).has_value());
  EXPECT_TRUE(std::filesystem::exists(partial_));
}

TEST_F(ModelDownloadTest, AnExtraByteWithoutALengthIsRefusedAndNoTotalIsReported) {
  RawHttpServer server([&](const std::string&) { return Reply{"HTTP/1.1 200 OK\r\n", kModel + "x"}; });
  auto result = download(server);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::TooLarge);
  EXPECT_FALSE(std::filesystem::exists(partial_));
  for (const Report& r : reports_) EXPECT_FALSE(r.known);
}

// The model's folder, the partial file and the model file are the user's
// alone under the usual umask, also when an earlier version left a partial
// file open to others.
TEST_F(ModelDownloadTest, ALostConnectionIsResumedByTheNextAttempt) {
  const parlowen::testing::ScopedUmask umask(022);
  {
    RawHttpServer cut([](const std::string& head) {
      Reply r = honour_range(head);
      r.cut_after = kMiB + 7;
      return r;
    });
    EXPECT_EQ(download(cut).error().kind, Kind::Network);
  }
  const auto kept = std::filesystem::file_size(partial_);
  ASSERT_GT(kept, 0u);
  EXPECT_EQ(parlowen::testing::mode_of(model_.parent_path()), 0700);
  EXPECT_EQ(parlowen::testing::mode_of(partial_), 0600);
  std::filesystem::permissions(partial_, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  RawHttpServer server(honour_range);
  ASSERT_TRUE(download(server).has_value());
  EXPECT_EQ(range_of(server.requests().at(0)), std::optional<std::size_t>(kept));
  EXPECT_EQ(reports_.front(), (Report{kept, true, kB}));
  EXPECT_EQ(read_test_file(model_), kModel);
  EXPECT_EQ(parlowen::testing::mode_of(model_), 0600);
}

TEST_F(ModelDownloadTest, ACompletePartialDownloadIsOnlyVerified) {
  RawHttpServer server(honour_range);
  write_partial(kModel);
  ASSERT_TRUE(download(server).has_value());
  EXPECT_EQ(read_test_file(model_), kModel);

  std::string corrupt = kModel;
  corrupt[5] ^= 1;
  write_partial(corrupt);
  EXPECT_EQ(download(server).error().kind, Kind::HashMismatch);
  EXPECT_FALSE(std::filesystem::exists(partial_));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloadTest, NeedsTheRestOfTheFileAndAMarginOfFreeSpace) {
  RawHttpServer server(honour_range);
  write_partial(kModel.substr(0, 100));
  const std::uint64_t needed = (kB - 100) + 512 * kMiB;
  probe_.set_free(needed - 1);
  auto result = download(server);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error_code(result.error()), "space");
  EXPECT_EQ(std::filesystem::file_size(partial_), 100u);
  EXPECT_TRUE(server.requests().empty());

  probe_.set_free(needed);
  EXPECT_TRUE(download(server).has_value());
}

TEST_F(ModelDownloadTest, CancelStopsTheTransferAndDropsThePartialDownload) {
  RawHttpServer server([](const std::string& head) {
    Reply r = honour_range(head);
    r.chunk_delay = 2ms;
    return r;
  });
  cancel_on_report_ = true;
  auto result = download(server);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::Cancelled);
  EXPECT_EQ(display_text(result.error()), "モデルの取得を中止しました");
  EXPECT_FALSE(std::filesystem::exists(partial_));
}

TEST_F(ModelDownloadTest, APartialDownloadThatChangesMeanwhileIsNotContinued) {
  write_partial(kModel.substr(0, 100));
  RawHttpServer server([&](const std::string& head) {
    write_test_file(partial_, kModel.substr(0, 150));  // another writer got there first
    return honour_range(head);
  });
  auto result = download(server);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::PartialChanged);
  EXPECT_EQ(error_code(result.error()), "storage");
  EXPECT_FALSE(std::filesystem::exists(partial_));
}

TEST_F(ModelDownloadTest, AFailedFinalRenameKeepsTheVerifiedDownload) {
  RawHttpServer server(honour_range);
  write_test_file(model_ / "in-the-way", "x");  // a folder where the model file goes
  auto result = download(server);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::Write);
  EXPECT_EQ(std::filesystem::file_size(partial_), kB);

  std::filesystem::remove_all(model_);
  ASSERT_TRUE(download(server).has_value());
  EXPECT_EQ(server.requests().size(), 1u) << "the retry needed no transfer";
  EXPECT_EQ(read_test_file(model_), kModel);
}

// The runtime's flags around the download and the deletion.
class ModelFilesTest : public ModelDownloadTest {
 protected:
  std::shared_ptr<LlmRuntime> runtime(const std::string& url) {
    LlmConfig config;
    config.model = ModelSource{"model.gguf", url, sha256_hex(kModel), kB};
    auto control = std::make_shared<llm_server::LlmServerControl>(launcher_.launcher(), nullptr,
                                                                  std::make_shared<parlowen::testing::FakeClock>());
    auto rt = std::make_shared<LlmRuntime>(config, dir_ / "data", control, std::make_shared<FakeDiskSpaceProbe>());
    rt->download_https_only = false;  // the scripted server speaks plain http
    return rt;
  }
  parlowen::testing::FakeLauncher launcher_;
};

TEST_F(ModelFilesTest, BusyRefusesASecondDownloadAndTheDeletion) {
  RawHttpServer server(honour_range);
  auto rt = runtime(server.url());
  rt->download_busy.store(true);
  EXPECT_EQ(download_llm_model_file(*rt, {}).error().kind, Kind::Busy);
  EXPECT_EQ(error_code(ModelDownloadError{Kind::Busy, 0, {}}), "busy");
  EXPECT_TRUE(rt->download_busy.load()) << "the running download keeps its flag";
  EXPECT_EQ(delete_llm_model_files(*rt), std::unexpected(ModelDeleteError{ModelDeleteError::Kind::Busy, {}}));
  EXPECT_TRUE(server.requests().empty());

  rt->download_busy.store(false);
  rt->download_cancel.store(true);  // a stale cancel does not stop the next download
  ASSERT_TRUE(download_llm_model_file(*rt, {}).has_value());
  EXPECT_FALSE(rt->download_busy.load());
  EXPECT_TRUE(llm_model_present(dir_ / "data", rt->config()));
}

TEST_F(ModelFilesTest, DeleteRemovesBothFilesAndReportsWhatItCannotRemove) {
  auto rt = runtime("http://127.0.0.1:9/");
  write_test_file(model_, "m");
  write_partial("p");
  EXPECT_TRUE(delete_llm_model_files(*rt).has_value());
  EXPECT_FALSE(std::filesystem::exists(model_));
  EXPECT_FALSE(std::filesystem::exists(partial_));
  EXPECT_TRUE(delete_llm_model_files(*rt).has_value()) << "nothing to delete is fine";

  write_test_file(model_ / "x", "x");
  auto result = delete_llm_model_files(*rt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(debug_text(result.error()), "Io(\"Is a directory\")");
}

TEST(DownloadProgressThrottle, SendsTheFirstReportThenOneIn250MsAndAlwaysTheLast) {
  auto clock = std::make_shared<parlowen::testing::FakeClock>();
  std::vector<std::string> sent;
  DownloadProgressThrottle throttle(clock, [&](const nlohmann::ordered_json& p) { sent.push_back(p.dump()); });
  throttle(10, true, 100);
  clock->advance(100ms);
  throttle(20, true, 100);  // too soon
  clock->advance(150ms);
  throttle(30, true, 100);
  clock->advance(1ms);
  throttle(100, true, 100);  // complete
  throttle(5, false, 0);     // too soon, and no total
  clock->advance(250ms);
  throttle(6, false, 0);
  const std::vector<std::string> want = {R"({"downloaded":10,"total":100})", R"({"downloaded":30,"total":100})",
                                         R"({"downloaded":100,"total":100})", R"({"downloaded":6,"total":null})"};
  EXPECT_EQ(sent, want);
}

}  // namespace
}  // namespace parlowen::llm_model

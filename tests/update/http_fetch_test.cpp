// The libcurl fetcher against a loopback HTTP server: compression, errors,
// redirects, the size cap, the protocol rule, the time limit and a stop
// during a stalled transfer.

#include "update/http_fetch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;

class HttpFetchTest : public ::testing::Test {
 protected:
  HttpFetchTest() {
    server_.Get("/manifest", [this](const httplib::Request& req, httplib::Response& res) {
      accept_encoding_ = req.get_header_value("Accept-Encoding");
      res.set_content(std::string(4000, 'm'), "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/manifest"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    // Sends one piece, then nothing until the test ends.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, 10s, [this] { return released_; });
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  ~HttpFetchTest() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  FetchRequest request(const std::string& path) const {
    FetchRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.total_limit = 10s;
    r.max_bytes = 1 << 20;
    r.https_only = false;  // the loopback server speaks plain HTTP
    return r;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::string accept_encoding_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;  // guarded by mutex_
  const std::shared_ptr<HttpFetcher> fetcher_ = make_http_fetcher();
};

TEST_F(HttpFetchTest, FetchesCompressedBodiesAndFollowsRedirects) {
  for (const char* path : {"/manifest", "/moved"}) {
    SCOPED_TRACE(path);
    int chunks = 0;
    auto body = fetcher_->fetch(request(path), [&] { ++chunks; }, {});
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, std::string(4000, 'm'));
    EXPECT_GT(chunks, 0);
  }
  EXPECT_NE(accept_encoding_.find("gzip"), std::string::npos);
}

TEST_F(HttpFetchTest, Failures) {
  struct Case {
    const char* name;
    FetchRequest request;
    FetchErrorKind want;
  };
  FetchRequest small = request("/manifest");
  small.max_bytes = 100;
  FetchRequest insecure = request("/manifest");
  insecure.https_only = true;
  FetchRequest impatient = request("/stall");
  impatient.total_limit = 300ms;
  FetchRequest closed = request("/manifest");
  closed.url = "http://127.0.0.1:9/manifest";  // the discard port: nothing of ours listens there
  const Case cases[] = {
      {"error status", request("/missing"), FetchErrorKind::Status},
      {"larger than allowed", small, FetchErrorKind::TooLarge},
      {"plain http where https is required", insecure, FetchErrorKind::BadAddress},
      {"whole-request limit", impatient, FetchErrorKind::TimedOut},
      {"nobody listening", closed, FetchErrorKind::Transport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = fetcher_->fetch(c.request, {}, {});
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, c.want);
    if (c.want == FetchErrorKind::Status) {
      EXPECT_EQ(body.error().status, 404);
    }
  }
}

TEST_F(HttpFetchTest, StopEndsAStalledTransferWithoutAnOverallLimit) {
  FetchRequest r = request("/stall");
  r.total_limit.reset();
  std::stop_source stop;
  auto body = fetcher_->fetch(r, [&] { stop.request_stop(); }, stop.get_token());
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, FetchErrorKind::Stopped);
}

// A throw from the caller's callback must not unwind through libcurl's C
// frames: the transfer fails and the fetcher stays usable.
TEST_F(HttpFetchTest, AThrowingChunkCallbackFailsTheTransfer) {
  auto body = fetcher_->fetch(request("/manifest"), [] { throw std::runtime_error("full"); }, {});
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, FetchErrorKind::Refused);
  EXPECT_TRUE(fetcher_->fetch(request("/manifest"), {}, {}).has_value());
}

}  // namespace
}  // namespace parlowen::update

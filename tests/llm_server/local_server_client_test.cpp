#include "llm_server/local_server_client.h"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "llm_server/chat_request.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;

const ChatRequest kRequest{R"({"text":"x"})", 2s, "prompt", 2};

// A loopback server whose chat answer the test sets before each request.
class LocalServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      auth_ = req.get_header_value("Authorization");
      content_type_ = req.get_header_value("Content-Type");
      body_ = req.body;
      if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  std::expected<ChatAnswer, LlmError> send(const ChatRequest& request = kRequest) {
    return make_chat_client(ServerInfo{"k3y", port_})->send_chat_request(request);
  }

  httplib::Server server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  int status_ = 200;
  std::string answer_;
  std::chrono::milliseconds delay_{0};
  std::string auth_, content_type_, body_;
};

TEST_F(LocalServerClientTest, SendsTheBodyWithTheKeyAndReturnsTheRawAnswer) {
  answer_ = R"({"choices":[{"finish_reason":"length","message":{"content":"{\"delete\":[1]}"}},{"x":1}]})";
  auto answer = send();
  ASSERT_TRUE(answer.has_value()) << display_text(answer.error());
  EXPECT_EQ(*answer, (ChatAnswer{R"({"delete":[1]})", "length"}));
  EXPECT_EQ(auth_, "Bearer k3y");
  EXPECT_EQ(content_type_, "application/json");
  EXPECT_EQ(body_, chat_request_body(kRequest));
}

TEST_F(LocalServerClientTest, AProxyInTheEnvironmentIsNotUsed) {
  answer_ = R"({"choices":[{"finish_reason":"stop","message":{"content":""}}]})";
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  auto answer = send();
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_TRUE(answer.has_value());
}

TEST_F(LocalServerClientTest, MapsEveryFailureToItsKind) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds limit;
    LlmError want;
  };
  const std::string ok = R"({"choices":[{"finish_reason":"stop","message":{"content":"c"}}]})";
  const Case cases[] = {
      {"server error", 503, ok, 0ms, 2s, LlmError::status(503)},
      {"no answer in time", 200, ok, 1500ms, 300ms, LlmError::timeout()},
      {"limit of zero", 200, ok, 0ms, 0ms, LlmError::timeout()},
      {"html page", 200, "<html>busy</html>", 0ms, 2s, LlmError::unreadable()},
      {"no choices", 200, R"({"choices":[]})", 0ms, 2s, LlmError::unreadable()},
      {"null content", 200, R"({"choices":[{"finish_reason":"stop","message":{"content":null}}]})", 0ms, 2s,
       LlmError::unreadable()},
      {"no finish reason", 200, R"({"choices":[{"message":{"content":"c"}}]})", 0ms, 2s, LlmError::unreadable()},
      {"not UTF-8", 200, "{\"choices\":[{\"finish_reason\":\"stop\",\"message\":{\"content\":\"\xff\"}}]}", 0ms, 2s,
       LlmError::unreadable()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = c.status;
    answer_ = c.answer;
    delay_ = c.delay;
    ChatRequest request = kRequest;
    request.time_limit = c.limit;
    EXPECT_EQ(send(request), std::unexpected(c.want));
  }
  EXPECT_EQ(display_text(LlmError::status(503)), "LLM が失敗を返しました（HTTP 503）");
}

TEST(LocalServerClient, NothingListeningIsUnavailable) {
  // Port 9 (discard) on loopback: nothing of ours listens there.
  auto answer = make_chat_client(ServerInfo{"k", 9})->send_chat_request(kRequest);
  EXPECT_EQ(answer, std::unexpected(LlmError::unavailable()));
}

}  // namespace
}  // namespace parlowen::llm_server

// The language-model server dies in the middle of a request, or answers
// past the time limit: the clean-up pass gives up within its limit and the
// dictation keeps the rule-formatted text.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "common/unique_fd.h"
#include "faults/child_process.h"
#include "llm_formatting/cleanup.h"
#include "llm_model/raw_http_server.h"
#include "llm_server/local_server_client.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using formatting::FormatStatus;

constexpr std::string_view kText = "玄関を、えーと、閉めてください";

// The pass over a server on `socket`, with `limit` for the request. This
// process made the socket listen, so the connection's peer is this process.
formatting::FormatResult clean_up(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  auto counter = std::make_shared<llm_formatting::FailureCounter>(0);
  llm_formatting::LlmFormatter pass(llm_server::make_chat_client({"key", socket, ::getpid()}), counter, limit);
  auto result = pass.format(kText);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(counter->load(), 1u);  // the failure is counted
  return result.value_or(formatting::FormatResult{});
}

// The dictation's words are all still there.
void expect_text_kept(const formatting::FormatResult& result) {
  EXPECT_EQ(result.status, FormatStatus::Failed);
  EXPECT_NE(result.text.find("玄関を"), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("閉めてください"), std::string::npos) << result.text;
}

TEST(LlmServerFault, KilledWhileAnsweringARequest) {
  const TempDir dir;
  const auto socket = dir / "llama.sock";
  UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  Signal request_read;
  Child server([&] {
    const int conn = ::accept(listener.get(), nullptr, nullptr);
    char buf[4096];
    if (conn >= 0 && ::recv(conn, buf, sizeof buf, 0) > 0) request_read.send();
    ::pause();  // "working" on it until killed
  });
  ASSERT_TRUE(server.started());
  listener.reset();  // only the server holds it now

  auto pending = std::async(std::launch::async, [&] { return clean_up(socket, 60s); });
  ASSERT_TRUE(request_read.wait());
  server.kill();
  // Well before the 60 s limit: a dead server ends the request at once.
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  expect_text_kept(pending.get());
}

TEST(LlmServerFault, AnswersSlowerThanTheLimit) {
  // Headers at once, then the body 1 KiB every 200 ms: always something
  // arriving, never done within the limit.
  const TempDir dir;
  const RawHttpServer server(
      [](const std::string&) {
        RawHttpServer::Reply reply;
        reply.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n";
        reply.body = std::string(1 << 20, ' ');
        reply.chunk_delay = 200ms;
        return reply;
      },
      dir / "llama.sock");
  auto pending = std::async(std::launch::async, [&] { return clean_up(dir / "llama.sock", 500ms); });
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  expect_text_kept(pending.get());
}

}  // namespace
}  // namespace parlowen::testing

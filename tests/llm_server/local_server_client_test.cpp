/*
 * Checks the chat client against real Unix sockets: what it sends, how it reads the answer, and
 * which error each failure becomes. The fixture runs an HTTP server inside the test process, and a
 * test sets the answer fields before calling send, which makes a new client each time. A second
 * helper forks a separate process that listens on the socket path and passes back whatever it
 * receives, to show that a peer with the wrong pid or uid is sent nothing.
 */
#include "llm_server/local_server_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "llm_model/raw_http_server.h"
#include "llm_server/chat_request.h"
#include "llm_server/server_requests.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;

// The last field is the candidate count. Tests that need another time limit change a copy.
const ChatRequest kRequest{R"({"text":"x"})", 2s, "prompt", 2};

// A server on a Unix socket whose chat answer the test sets before each request.
class LocalServerClientTest : public ::testing::Test {
 protected:
  using RawHttpServer = parlowen::testing::RawHttpServer;

  // Builds the reply from the fields as they stand when the request is answered, so they must be
  // set before send. The delay comes first, so the client sees no part of the answer until it is
  // over.
  RawHttpServer::Reply answer() {
    if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n";
    if (announce_length_) head += "Content-Length: " + std::to_string(answer_.size()) + "\r\n";
    return {head, answer_};
  }

  // The value of header `name` in the last request, and its body.
  std::string header(const std::string& name) const {
    // Needs at least one request to have arrived, because back() on an empty list is undefined.
    const std::string request = server_.requests().back();
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    // Skips the line break before the name (2), the name, and the colon and space after it (2).
    // For Content-Type, 12 letters long, the value starts 16 past the match.
    const auto from = at + name.size() + 4;
    return request.substr(from, request.find("\r\n", from) - from);
  }
  std::string body() const {
    const std::string request = server_.requests().back();
    return request.substr(request.find("\r\n\r\n") + 4);
  }

  std::expected<ChatAnswer, LlmError> send(const ChatRequest& request = kRequest) {
    // The server runs in this process, so the test's own pid is the one the client must find at
    // the other end of the socket.
    return make_chat_client(ServerInfo{"k3y", socket_, ::getpid()})->send_chat_request(request);
  }

  parlowen::testing::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "llama.sock";
  int status_ = 200;
  std::string answer_;
  std::chrono::milliseconds delay_{0};
  bool announce_length_ = true;  // else the body ends where the connection does
  // Declared last because its handler reads the fields above: they exist before the server starts
  // and outlive it when the fixture is destroyed.
  RawHttpServer server_{[this](const std::string&) { return answer(); }, socket_};
};

TEST_F(LocalServerClientTest, SendsTheBodyWithTheKeyAndReturnsTheRawAnswer) {
  answer_ = R"({"choices":[{"finish_reason":"length","message":{"content":"{\"delete\":[1]}"}},{"x":1}]})";
  auto answer = send();
  ASSERT_TRUE(answer.has_value()) << display_text(answer.error());
  // The content is a JSON text inside a JSON string. The client undoes only the outer quoting and
  // does not parse the inner text. The second choice, which lacks the usual fields, must not
  // disturb reading the first.
  EXPECT_EQ(*answer, (ChatAnswer{R"({"delete":[1]})", "length"}));
  // The 32 characters end at the major version, so the minor one is left open.
  EXPECT_EQ(server_.requests().back().substr(0, 32), "POST /v1/chat/completions HTTP/1");
  EXPECT_EQ(header("Authorization"), "Bearer k3y");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(body(), chat_request_body(kRequest));
}

TEST_F(LocalServerClientTest, ReadsAnAnswerJustWithinTheCap) {
  const std::string ok = R"({"choices":[{"finish_reason":"stop","message":{"content":"c"}}]})";
  const std::size_t head_room = 1024;  // the answer's status line and headers
  // The padding goes before the closing brace, where JSON allows spaces. Together the parts are
  // 1024 bytes under the cap, which leaves room for the status line and headers should they count
  // towards it.
  answer_ = ok.substr(0, ok.size() - 1) + std::string(kMaxServerAnswerBytes - head_room - ok.size(), ' ') + "}";
  announce_length_ = false;
  auto answer = send();
  ASSERT_TRUE(answer.has_value()) << display_text(answer.error());
  EXPECT_EQ(answer->content, "c");
}

TEST_F(LocalServerClientTest, AProxyInTheEnvironmentIsNotUsed) {
  answer_ = R"({"choices":[{"finish_reason":"stop","message":{"content":""}}]})";
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // A client that followed the variables would try the proxy address and not the socket, and get
  // no answer from the fixture.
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
    bool announce_length = true;
  };
  const std::string ok = R"({"choices":[{"finish_reason":"stop","message":{"content":"c"}}]})";
  // Still valid JSON, and longer than the cap by the length of ok, so its size is the only reason
  // to refuse it.
  const std::string huge = ok.substr(0, ok.size() - 1) + std::string(kMaxServerAnswerBytes, ' ') + "}";
  // The 503 case carries a well-formed answer, so the status must decide before the body is read
  // as one. A limit of zero means no time at all, not an unlimited wait. The oversized answer is
  // sent with and without its length, since a check of the announced length alone would miss the
  // second.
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
      {"larger than the cap", 200, huge, 0ms, 10s, LlmError::unreadable()},
      {"larger than the cap, length unannounced", 200, huge, 0ms, 10s, LlmError::unreadable(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = c.status;
    answer_ = c.answer;
    delay_ = c.delay;
    announce_length_ = c.announce_length;
    ChatRequest request = kRequest;
    request.time_limit = c.limit;
    EXPECT_EQ(send(request), std::unexpected(c.want));
  }
  EXPECT_EQ(display_text(LlmError::status(503)), "LLM が失敗を返しました（HTTP 503）");
}

TEST(LocalServerClient, NothingListeningIsUnavailable) {
  // A socket path with no server: the server has ended and its folder is gone.
  const parlowen::testing::TempDir dir;
  auto answer = make_chat_client(ServerInfo{"k", dir / "llama.sock", ::getpid()})->send_chat_request(kRequest);
  EXPECT_EQ(answer, std::unexpected(LlmError::unavailable()));
}

// A process of its own listening on `socket` as `uid`, which keeps what one
// connection sends it until the connection closes.
class ForeignListener {
 public:
  // Forks the listener and connects it to the test by two pipes: one says that it listens, the
  // other carries what it receives. If a pipe or the fork fails, pid_ stays at -1, listening()
  // answers false and received() gives an empty string.
  ForeignListener(const std::filesystem::path& socket, uid_t uid) {
    int ready[2];
    int data[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0) return;
    ready_.reset(ready[0]);
    data_.reset(data[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure supplies the
    // terminator.
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(ready[1]);
      ::close(data[1]);
      // The parent has closed its write ends, so its reads end when the child does and do not wait
      // for ever.
      return;
    }
    // Only system calls from here on: the test process may have threads.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binds before changing account, while the process still has the test's rights to the folder.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
    // The byte is written only after listen succeeds, so whoever has read it can connect at once.
    if (::listen(listener, 1) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(1);
    pollfd wait{listener, POLLIN, 0};
    // The child waits 10 s at most for a connection, and as long for each further piece of data,
    // so a client that never comes cannot leave it running.
    if (::poll(&wait, 1, 10000) != 1) ::_exit(1);
    const int connection = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    for (;;) {
      pollfd in{connection, POLLIN, 0};
      if (::poll(&in, 1, 10000) != 1) ::_exit(1);
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      // A closed connection reads as 0 and ends the child, which closes the data pipe and lets
      // received() finish.
      if (n <= 0 || ::write(data[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(0);
    }
  }
  // Waits for the child to end and reaps it even when the test stopped early. After an earlier
  // received() this does nothing.
  ~ForeignListener() { (void)received(); }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Waits until it listens; false when it failed to.
  [[nodiscard]] bool listening() const {
    char c = 0;
    // Blocks until the byte arrives or the child has ended; in the second case read gives 0 and
    // the answer is false. The byte is used up, so a second call would wait for the child's end.
    return pid_ > 0 && ::read(ready_.get(), &c, 1) == 1;
  }
  // Everything the connection brought, once it has closed.
  [[nodiscard]] std::string received() {
    std::string out;
    if (pid_ <= 0) return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(data_.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(pid_, nullptr, 0);
    // Marks the child as reaped, so a later call returns at once with an empty string and does not
    // wait for a pid that may be in use again.
    pid_ = -1;
    return out;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd ready_;
  UniqueFd data_;
};

// Whoever else listens on the socket's path gets no request: neither the key
// nor the text reach it, and the refusal is logged.
TEST(LocalServerClient, SendsNothingToAListenerThatIsNotTheServer) {
  struct Case {
    const char* name;
    bool as_nobody;      // the listener runs as another account
    bool its_pid_given;  // the client expects the listener's pid (else the test's own)
  };
  // Each case makes one half of the identity wrong. In the first the uid matches and the pid does
  // not; in the second the pid matches and the uid does not, so a check of the pid alone would let
  // it through.
  const Case cases[] = {
      {"another process of ours", false, false},
      {"another account's process with the server's pid", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The skip leaves the whole test, so the case that needs root stands last, after the other has
    // run.
    if (c.as_nobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another account";
    const parlowen::testing::TempDir dir;
    const uid_t uid = c.as_nobody ? 65534 : ::geteuid();
    ForeignListener listener(dir / "llama.sock", uid);
    ASSERT_TRUE(listener.listening());
    const pid_t expected = c.its_pid_given ? listener.pid() : ::getpid();
    parlowen::testing::LogCapture log;
    auto answer = make_chat_client(ServerInfo{"k3y", dir / "llama.sock", expected})->send_chat_request(kRequest);
    EXPECT_EQ(answer, std::unexpected(LlmError::unavailable()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "LLM サーバーに要求を送りませんでした: ソケットで応答したのは起動したサーバーではありません（pid {}、uid {}）",
                               listener.pid(), uid)});
    // Returns only when the client's connection has closed, so the empty string covers all that
    // was sent and not just the bytes so far.
    EXPECT_EQ(listener.received(), "");
  }
}

}  // namespace
}  // namespace parlowen::llm_server

#pragma once
// The program's one blocking HTTP/1.1 client, over libcurl: the local
// language-model server's requests, the model download and the updater's
// fetches, each with its own options.
//
// Every request has a time limit: a whole-request limit, or a connect limit
// plus a limit on how long a read may stall (or the handler's keep_going). A
// whole-request limit of zero or less fails at once as a time-out (libcurl
// would read 0 as "no limit"). Only the request's `protocols` are spoken, also
// on redirects. Every libcurl option is checked: one this libcurl refuses
// fails the request instead of silently dropping a rule. Requests to the
// program's own language-model server go through its Unix socket and set
// `no_proxy` to "*", so an http_proxy in the environment never sees the
// bearer key or the transcript. A response may be capped in size: one that
// grows past its cap fails instead of filling memory. Nothing here logs headers.
//
// Threads: any thread; each call uses its own curl handle, nothing is shared.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowen::http {

struct HttpRequest {
  std::string url;
  bool post = false;                 // POST `body`, else GET
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  // The whole request must end within this; nullopt means none (then
  // connect_limit and stall_limit bound it).
  std::optional<std::chrono::milliseconds> total_limit;
  std::optional<std::chrono::milliseconds> connect_limit;
  // Fails when no byte arrives for this long.
  std::optional<std::chrono::seconds> stall_limit;
  bool follow_redirects = false;
  long max_redirects = 0;
  // Spoken on the request and on every redirect, as libcurl's list.
  std::string protocols = "http,https";
  // Hosts never reached through a proxy, as libcurl's list ("*": all).
  std::string no_proxy;
  // Asks for a compressed body and hands it over decompressed.
  bool accept_compressed = false;
  // Certificate authorities to trust; "" for the system's.
  std::string ca_file;
  // Connects through this Unix socket instead of to the address's host and
  // port; "" for TCP.
  std::string unix_socket;
  // The most bytes of the final response's head and body together that are
  // read; more fails the request as TooLarge. nullopt: no cap.
  std::optional<std::uint64_t> max_response_bytes;
  // Asked once the connection is made and before anything is sent on it, with
  // the connection's socket: a text refuses the peer, and the request fails
  // as Refused with that text, nothing sent. Empty: every peer is accepted.
  // Only for requests through `unix_socket` (else the request fails as
  // BadAddress), whose connection has one socket.
  std::function<std::optional<std::string>(int socket)> check_peer;
};

struct HttpHead {
  long status = 0;
  // Header lines of the final response, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header named `name` (ASCII case-insensitive), value trimmed.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailureKind {
  TimedOut,    // a time limit ran out
  Transport,   // no connection, reset, malformed response, ...
  Stopped,     // a handler asked to stop, or threw
  BadAddress,  // a malformed address, a protocol not allowed (a redirect's too), an option refused
  TooLarge,    // the response grew past max_response_bytes
  Refused,     // check_peer refused the connection's peer; nothing was sent
};

struct HttpFailure {
  HttpFailureKind kind;
  bool head_seen = false;  // the final response's head had arrived
  std::string message;     // libcurl's description
};

// Receives one response as it arrives. Each method returns false to stop the
// transfer, which then fails with HttpFailureKind::Stopped; so does a throw,
// which never crosses libcurl.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Once, with the final response's head (after redirects), before any body.
  virtual bool on_head(const HttpHead& head) = 0;
  // Each piece of the body, in order (up to 1 MiB at a time).
  virtual bool on_body(std::string_view bytes) = 0;
  // Asked regularly while the transfer waits for data.
  virtual bool keep_going() { return true; }
};

// Performs `request`, handing the response to `handler`. on_head is called
// for every response that arrives, also when the body is empty.
[[nodiscard]] std::expected<void, HttpFailure> http_perform(const HttpRequest& request, HttpHandler& handler);

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Performs `request` and collects the body. With `skip_body_from_status`,
// a status at or above it stops before the body is read and is answered
// with an empty body (not as a failure).
[[nodiscard]] std::expected<HttpResponse, HttpFailure>
http_fetch(const HttpRequest& request, std::optional<long> skip_body_from_status = std::nullopt);

}  // namespace parlowen::http

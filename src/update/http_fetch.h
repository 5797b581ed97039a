#pragma once
// Fetching one document or package over HTTP for the updater: a seam, and
// its implementation over the program's HTTP client (http/http_client.h).
//
// Every fetch has a time limit: the whole request (when given) and always
// the connection set-up; a fetch without a whole-request limit is ended by
// its caller through the stop token (the install routine's stall watch).
// Redirects are followed (at most 5) only to the allowed protocols. Loopback
// addresses never go through a proxy. Responses may be gzip-compressed.
//
// Threads: any thread; each fetch uses its own curl handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace parlowen::update {

struct FetchRequest {
  std::string url;
  std::optional<std::chrono::milliseconds> total_limit;  // nullopt: no limit on the whole request
  std::chrono::milliseconds connect_limit{15000};
  std::size_t max_bytes = 0;  // a larger body fails with TooLarge
  bool https_only = true;     // false only for loopback tests
  std::string ca_file;        // certificate authorities to trust; "" for the system's
};

enum class FetchErrorKind : std::uint8_t {
  BadAddress,  // the address cannot be parsed or names a protocol not allowed (a redirect too)
  Transport,   // connection, TLS, reset, malformed response
  TimedOut,    // a time limit ran out
  Status,      // the final response's status is not 2xx
  TooLarge,    // the body exceeds max_bytes
  Stopped,     // the stop token was triggered
  Refused,     // the receiver of the body refused a piece (it could not keep it)
};

struct FetchError {
  FetchErrorKind kind;
  long status = 0;  // for Status
};

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  // GETs `request.url` and hands each piece of the body to `on_bytes` on the
  // calling thread as it arrives; `on_bytes` answering false (or throwing)
  // ends the transfer with Refused. A triggered `stop` ends the transfer
  // within about a second. Blocking.
  [[nodiscard]] virtual std::expected<void, FetchError>
  fetch_to(const FetchRequest& request, const std::function<bool(std::string_view)>& on_bytes,
           std::stop_token stop) = 0;

  // fetch_to collected into one text; `on_chunk` runs for every piece (the
  // body so far is not passed), and its exception fails the transfer.
  [[nodiscard]] std::expected<std::string, FetchError> fetch(const FetchRequest& request,
                                                             const std::function<void()>& on_chunk,
                                                             std::stop_token stop);
};

// The fetcher over the program's HTTP client.
[[nodiscard]] std::shared_ptr<HttpFetcher> make_http_fetcher();

}  // namespace parlowen::update

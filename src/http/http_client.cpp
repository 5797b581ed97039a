// libcurl behind http_client.h.
//
// libcurl is initialised once per process (curl_global_init under
// std::call_once). Each request owns its easy handle. CURLOPT_NOSIGNAL keeps
// libcurl away from signals, which matters with threads and time limits. The
// progress callback runs about once a second even while no data flows, which
// is what lets keep_going end a stalled transfer. Nothing is thrown through
// libcurl: every callback is noexcept and a handler's throw stops the transfer.
#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace parlowen::http {
namespace {

// Runs one blocking request on the calling thread and turns its outcome into a response or an
// HttpFailure. http_perform keeps a Transfer on its stack, configure gives libcurl its address,
// and the callbacks share state through it while curl_easy_perform runs. Header lines gather there
// until the first body bytes, or the end of a transfer without a body, trigger the single on_head.
// The callbacks can only tell libcurl to abort, so they leave the reason in the Transfer, and
// http_perform reads it before falling back on the curl code. http_fetch takes the same path with
// a handler that collects the body.
constexpr long kBufferSize = 1L << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns a view into `s`, empty when `s` is all blanks. Dropping \r and \n matters because
// libcurl hands over header lines with their line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // Different lengths compare unequal. Only A to Z are folded, whatever the locale, so "ETag"
  // matches "etag" and bytes outside ASCII must match exactly.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Borrows the handle, the handler and check_peer; all of them must outlive curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  HttpHandler* handler = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;  // current header block
  bool head_delivered = false;
  bool stopped = false;  // a handler said no
  std::optional<std::uint64_t> cap;  // max_response_bytes
  std::uint64_t received = 0;        // head and body bytes so far
  bool too_large = false;
  const std::function<std::optional<std::string>(int)>* check_peer = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;  // the connection's, once made
  std::optional<std::string> refused;      // check_peer's text

  // Counts `n` more bytes of the response; false once past the cap.
  bool take(std::size_t n) {
    // The cap itself is allowed: with a cap of 100, 60 and then 40 bytes pass, and one more byte
    // sets too_large.
    received += n;
    if (cap && received > *cap) too_large = true;
    return !too_large;
  }

  bool deliver_head() {
    // Later calls only repeat the standing answer, so on_write can call this for each piece and
    // http_perform once more at the end.
    if (head_delivered) return !stopped;
    head_delivered = true;
    HttpHead head;
    // Read this late because on_header starts the block afresh at each status line; by the first
    // body byte the status and the headers belong to the final response.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    head.headers = headers;
    if (!handler->on_head(head)) stopped = true;
    return !stopped;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Returning a count other than the one handed in makes libcurl abort with a write error;
  // too_large is already set to explain it.
  if (!t->take(line.size())) return 0;
  try {
    if (line.starts_with("HTTP/")) {
      t->headers.clear();  // a new response (after a redirect or a 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon only: "X: a:b\r\n" gives "X" and "a:b". Lines without a colon,
      // such as the blank one that ends the block, are dropped.
      t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  // Counted before delivery, so the piece that crosses the cap never reaches the handler.
  if (!t->take(size * count)) return 0;
  try {
    if (!t->deliver_head()) return 0;
    if (t->handler->on_body(std::string_view(data, size * count))) return size * count;
  } catch (...) {
  }
  // Reached by a false from on_body and by a throw from either handler method; both end as
  // Stopped.
  t->stopped = true;
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    // Zero lets the transfer go on; any other answer makes libcurl abort it.
    if (t->handler->keep_going()) return 0;
  } catch (...) {
  }
  t->stopped = true;
  return 1;
}

// Notes the socket of the connection (a Unix socket's connection has one;
// this libcurl does not yet tell the active socket before the request).
int on_socket(void* user, curl_socket_t socket, curlsocktype) noexcept {
  static_cast<Transfer*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

// Runs check_peer on the connected socket before the request goes out.
int on_connected(void* user, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    // Without a socket the peer cannot be checked, so the request is refused rather than sent
    // unchecked.
    if (t->socket == CURL_SOCKET_BAD)
      t->refused = "接続のソケットを得られません";
    else
      t->refused = (*t->check_peer)(t->socket);
  } catch (...) {
    t->refused = "接続の相手を確かめられません";
  }
  // Having a text at all is the refusal, even an empty one.
  return t->refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Sets every option of `request`; false when libcurl refused one.
bool configure(CURL* c, const HttpRequest& request, Transfer& t, char* error, curl_slist* headers) {
  // The chain ends at the first refused option, and `ok` then skips all later groups. libcurl
  // copies the strings set here, but it keeps the pointers to `error` and `t`, which must stay
  // alive through the transfer.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) == CURLE_OK;
  if (ok && headers != nullptr) ok = curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until the transfer ends.
  // The explicit size lets the body contain null bytes.
  if (ok && request.post)
    ok = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
  if (ok && request.total_limit)
    ok = curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count())) == CURLE_OK;
  if (ok && request.connect_limit)
    ok = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit->count())) == CURLE_OK;
  // Together these abort the transfer when its speed stays below 1 byte per second for stall_limit
  // seconds.
  if (ok && request.stall_limit)
    ok = curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count())) == CURLE_OK;
  // With max_redirects at its default of 0, following is on but the first redirect already fails
  // the request.
  if (ok && request.follow_redirects) ok = curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects) == CURLE_OK;
  if (ok && !request.no_proxy.empty()) ok = curl_easy_setopt(c, CURLOPT_NOPROXY, request.no_proxy.c_str()) == CURLE_OK;
  if (ok && request.accept_compressed) ok = curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  if (ok && !request.ca_file.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK;
  if (ok && !request.unix_socket.empty())
    ok = curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket.c_str()) == CURLE_OK;
  // libcurl refuses a declared length above this before the body arrives;
  // the count in Transfer::take catches a body of unknown length.
  if (ok && request.max_response_bytes)
    ok = curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_response_bytes)) ==
         CURLE_OK;
  if (ok && request.check_peer)
    ok = !request.unix_socket.empty() &&  // a TCP connection may try several sockets
         curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &on_socket) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_connected) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_PREREQDATA, &t) == CURLE_OK;
  return ok;
}

struct CurlDelete {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDelete {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

class CollectingHandler final : public HttpHandler {
 public:
  explicit CollectingHandler(std::optional<long> skip_from) : skip_from_(skip_from) {}
  bool on_head(const HttpHead& head) override {
    response.head = head;
    // The head is stored before the answer, so http_fetch can still read the status after a stop.
    // With skip_from_ 400, a 399 goes on and a 404 stops.
    return !(skip_from_ && head.status >= *skip_from_);
  }
  bool on_body(std::string_view bytes) override {
    response.body.append(bytes);
    return true;
  }
  HttpResponse response;

 private:
  std::optional<long> skip_from_;
};

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  // With duplicate names the first one sent wins.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::expected<void, HttpFailure> http_perform(const HttpRequest& request, HttpHandler& handler) {
  if (request.total_limit && request.total_limit->count() <= 0)
    return std::unexpected(HttpFailure{HttpFailureKind::TimedOut, false, "time limit of zero"});
  global_init();
  std::unique_ptr<CURL, CurlDelete> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::Transport, false, "curl_easy_init failed"});
  CURL* c = curl.get();
  Transfer t;
  t.curl = c;
  t.handler = &handler;
  t.cap = request.max_response_bytes;
  // Never null, but the function it points to may be empty; configure installs on_connected only
  // when it is not.
  t.check_peer = &request.check_peer;
  char error[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDelete> headers;
  for (const auto& h : request.headers) {
    // Appending to a null list starts one. On failure the old list is untouched and still owned by
    // `headers`, which frees it on return.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) return std::unexpected(HttpFailure{HttpFailureKind::Transport, false, "out of memory"});
    (void)headers.release();
    // From the second header on, `next` is the same head pointer that `headers` held. Without the
    // release, reset would free the list it had just stored.
    headers.reset(next);
  }

  // Every refused option ends as BadAddress, before any connection is made.
  if (!configure(c, request, t, error, headers.get()))
    return std::unexpected(HttpFailure{HttpFailureKind::BadAddress, false, "a request option was refused"});

  const CURLcode rc = curl_easy_perform(c);
  // Comes first because an abort from on_connected gives only a general curl code; the text in
  // `refused` is the real reason.
  if (t.refused) return std::unexpected(HttpFailure{HttpFailureKind::Refused, false, *t.refused});
  if (rc == CURLE_OK) {
    // If the body already brought the head, this only repeats that answer and does not call
    // on_head again.
    if (!t.deliver_head())  // an empty body: the head has not been handed over yet
      return std::unexpected(HttpFailure{HttpFailureKind::Stopped, true, "stopped by the handler"});
    return {};
  }
  // Two ways to the same failure: the running count in take, or libcurl refusing a declared
  // length.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(HttpFailure{HttpFailureKind::TooLarge, t.head_delivered, "the response is too large"});
  // Must precede the mapping below, where a stop by the handler would come out as Transport.
  if (t.stopped) return std::unexpected(HttpFailure{HttpFailureKind::Stopped, t.head_delivered, "stopped by the handler"});
  // The buffer starts out zeroed, so an empty one means libcurl wrote no detail and the general
  // text for the code is used.
  const std::string message = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  HttpFailureKind kind = HttpFailureKind::Transport;
  if (rc == CURLE_OPERATION_TIMEDOUT) kind = HttpFailureKind::TimedOut;
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) kind = HttpFailureKind::BadAddress;
  return std::unexpected(HttpFailure{kind, t.head_delivered, message});
}

std::expected<HttpResponse, HttpFailure> http_fetch(const HttpRequest& request, std::optional<long> skip_body_from_status) {
  CollectingHandler handler(skip_body_from_status);
  auto r = http_perform(request, handler);
  if (!r) {
    // A stop caused by the status is the result asked for: with 400 given, a 404 comes back as a
    // response. Other failures, such as a time-out, stay failures even if that head had arrived.
    if (r.error().kind == HttpFailureKind::Stopped && skip_body_from_status &&
        handler.response.head.status >= *skip_body_from_status) {
      handler.response.body.clear();
      return std::move(handler.response);
    }
    return std::unexpected(r.error());
  }
  // The explicit move is needed: `response` is a member of a local object, so a plain return would
  // copy the whole body.
  return std::move(handler.response);
}

}  // namespace parlowen::http

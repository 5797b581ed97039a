// libcurl fetcher. libcurl's rules relied on: curl_global_init once before
// any handle (guarded by call_once), one easy handle per thread, callbacks run
// on the thread inside curl_easy_perform, and the progress callback is called
// about once a second even while no data flows, which is what lets a stop
// request end a stalled transfer.
#include "update/http_fetch.h"

#include <mutex>

#include <curl/curl.h>

namespace parlowen::update {
namespace {

struct EasyDelete {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDelete>;

struct Transfer {
  const FetchRequest* request;
  const std::function<void()>* on_chunk;
  std::stop_token stop;
  std::string body;
  bool too_large = false;
};

// Nothing may be thrown through libcurl: a fault here fails the transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.body.size() + n > t.request->max_bytes) {
    t.too_large = true;
    return 0;  // makes curl fail with CURLE_WRITE_ERROR
  }
  try {
    t.body.append(data, n);
    if (*t.on_chunk) (*t.on_chunk)();
  } catch (...) {
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Sets every option of a transfer; false when libcurl refused one (an
// option this libcurl does not know must not silently drop a rule such as
// https only).
bool configure(CURL* h, const FetchRequest& request, Transfer& t) {
  const char* protocols = request.https_only ? "https" : "http,https";
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  if (ok && request.total_limit)
    ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count())) == CURLE_OK;
  if (ok && !request.ca_file.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK;
  return ok;
}

class CurlFetcher final : public HttpFetcher {
 public:
  std::expected<std::string, FetchError> fetch(const FetchRequest& request, const std::function<void()>& on_chunk,
                                               std::stop_token stop) override {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (request.total_limit && request.total_limit->count() <= 0) return std::unexpected(FetchError{FetchErrorKind::TimedOut});

    Easy easy{curl_easy_init()};
    if (!easy) return std::unexpected(FetchError{FetchErrorKind::Transport});
    Transfer t{&request, &on_chunk, std::move(stop), {}, false};
    CURL* h = easy.get();
    if (!configure(h, request, t)) return std::unexpected(FetchError{FetchErrorKind::BadAddress});

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    switch (code) {
      case CURLE_OK:
        if (status < 200 || status > 299) return std::unexpected(FetchError{FetchErrorKind::Status, status});
        return std::move(t.body);
      case CURLE_HTTP_RETURNED_ERROR:
        return std::unexpected(FetchError{FetchErrorKind::Status, status});
      case CURLE_WRITE_ERROR:
        return std::unexpected(FetchError{t.too_large ? FetchErrorKind::TooLarge : FetchErrorKind::Transport});
      case CURLE_ABORTED_BY_CALLBACK:
        return std::unexpected(FetchError{FetchErrorKind::Stopped});
      case CURLE_OPERATION_TIMEDOUT:
        return std::unexpected(FetchError{FetchErrorKind::TimedOut});
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return std::unexpected(FetchError{FetchErrorKind::BadAddress});
      default:
        return std::unexpected(FetchError{FetchErrorKind::Transport});
    }
  }
};

}  // namespace

std::shared_ptr<HttpFetcher> make_curl_fetcher() { return std::make_shared<CurlFetcher>(); }

}  // namespace parlowen::update

// The updater's fetcher over the program's HTTP client: a body collected up
// to its size cap, only 2xx answers, the stop token asked while the transfer
// waits (about once a second even while no data flows).
#include "update/http_fetch.h"

#include "http/http_client.h"

namespace parlowen::update {
namespace {

class FetchHandler final : public http::HttpHandler {
 public:
  FetchHandler(const FetchRequest& request, const std::function<void()>& on_chunk, std::stop_token stop)
      : request_(request), on_chunk_(on_chunk), stop_(std::move(stop)) {}

  bool on_head(const http::HttpHead& head) override {
    status = head.status;
    return status >= 200 && status <= 299;
  }
  bool on_body(std::string_view bytes) override {
    if (body.size() + bytes.size() > request_.max_bytes) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    if (on_chunk_) on_chunk_();
    return true;
  }
  bool keep_going() override { return !stop_.stop_requested(); }

  std::string body;
  long status = 0;
  bool too_large = false;

 private:
  const FetchRequest& request_;
  const std::function<void()>& on_chunk_;
  std::stop_token stop_;
};

// Why a transfer the handler ended was ended.
FetchErrorKind stopped_kind(const FetchHandler& handler, const std::stop_token& stop) {
  if (handler.too_large) return FetchErrorKind::TooLarge;
  if (stop.stop_requested()) return FetchErrorKind::Stopped;
  return FetchErrorKind::Transport;  // the chunk callback threw
}

class ClientFetcher final : public HttpFetcher {
 public:
  std::expected<std::string, FetchError> fetch(const FetchRequest& request, const std::function<void()>& on_chunk,
                                               std::stop_token stop) override {
    http::HttpRequest http;
    http.url = request.url;
    http.total_limit = request.total_limit;
    http.connect_limit = request.connect_limit;
    http.follow_redirects = true;
    http.max_redirects = 5;
    http.protocols = request.https_only ? "https" : "http,https";
    http.no_proxy = "localhost,127.0.0.1,::1";
    http.accept_compressed = true;
    http.ca_file = request.ca_file;

    FetchHandler handler(request, on_chunk, stop);
    const auto done = http::http_perform(http, handler);
    if (done) return std::move(handler.body);
    switch (done.error().kind) {
      case http::HttpFailureKind::Stopped:
        if (handler.status != 0 && (handler.status < 200 || handler.status > 299))
          return std::unexpected(FetchError{FetchErrorKind::Status, handler.status});
        return std::unexpected(FetchError{stopped_kind(handler, stop)});
      case http::HttpFailureKind::TimedOut:
        return std::unexpected(FetchError{FetchErrorKind::TimedOut});
      case http::HttpFailureKind::BadAddress:
        return std::unexpected(FetchError{FetchErrorKind::BadAddress});
      case http::HttpFailureKind::Transport:
      case http::HttpFailureKind::TooLarge:  // no cap is set here
        break;
    }
    return std::unexpected(FetchError{FetchErrorKind::Transport});
  }
};

}  // namespace

std::shared_ptr<HttpFetcher> make_http_fetcher() { return std::make_shared<ClientFetcher>(); }

}  // namespace parlowen::update

// The updater's fetcher over the program's HTTP client: a body handed on up
// to its size cap, only 2xx answers, the stop token asked while the transfer
// waits (about once a second even while no data flows).
#include "update/http_fetch.h"

#include "http/http_client.h"

namespace parlowen::update {
namespace {

class FetchHandler final : public http::HttpHandler {
 public:
  FetchHandler(const FetchRequest& request, const std::function<bool(std::string_view)>& on_bytes,
               std::stop_token stop)
      : request_(request), on_bytes_(on_bytes), stop_(std::move(stop)) {}

  bool on_head(const http::HttpHead& head) override {
    status = head.status;
    return status >= 200 && status <= 299;
  }
  bool on_body(std::string_view bytes) override {
    if (bytes.size() > request_.max_bytes - received_) {
      too_large = true;
      return false;
    }
    received_ += bytes.size();
    refused = true;  // until the receiver took the piece, also when it throws
    if (!on_bytes_(bytes)) return false;
    refused = false;
    return true;
  }
  bool keep_going() override { return !stop_.stop_requested(); }

  long status = 0;
  bool too_large = false;
  bool refused = false;

 private:
  const FetchRequest& request_;
  const std::function<bool(std::string_view)>& on_bytes_;
  std::stop_token stop_;
  std::size_t received_ = 0;
};

// Why a transfer the handler ended was ended.
FetchErrorKind stopped_kind(const FetchHandler& handler, const std::stop_token& stop) {
  if (handler.too_large) return FetchErrorKind::TooLarge;
  if (handler.refused) return FetchErrorKind::Refused;
  if (stop.stop_requested()) return FetchErrorKind::Stopped;
  return FetchErrorKind::Transport;
}

class ClientFetcher final : public HttpFetcher {
 public:
  std::expected<void, FetchError> fetch_to(const FetchRequest& request,
                                           const std::function<bool(std::string_view)>& on_bytes,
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

    FetchHandler handler(request, on_bytes, stop);
    const auto done = http::http_perform(http, handler);
    if (done) return {};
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
      case http::HttpFailureKind::Refused:   // no peer check is set here
        break;
    }
    return std::unexpected(FetchError{FetchErrorKind::Transport});
  }
};

}  // namespace

std::expected<std::string, FetchError> HttpFetcher::fetch(const FetchRequest& request,
                                                          const std::function<void()>& on_chunk,
                                                          std::stop_token stop) {
  std::string body;
  auto done = fetch_to(
      request,
      [&](std::string_view bytes) {
        body.append(bytes);
        if (on_chunk) on_chunk();
        return true;
      },
      std::move(stop));
  if (!done) return std::unexpected(done.error());
  return body;
}

std::shared_ptr<HttpFetcher> make_http_fetcher() { return std::make_shared<ClientFetcher>(); }

}  // namespace parlowen::update

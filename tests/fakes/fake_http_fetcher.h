#pragma once
// Serves bodies from memory by address and records the requests.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/http_fetch.h"

namespace parlowen::testing {

class FakeHttpFetcher final : public update::HttpFetcher {
 public:
  // Hands the body over in two pieces.
  std::expected<void, update::FetchError> fetch_to(const update::FetchRequest& request,
                                                   const std::function<bool(std::string_view)>& on_bytes,
                                                   std::stop_token) override {
    std::string body;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      const auto it = bodies.find(request.url);
      if (it == bodies.end()) return std::unexpected(update::FetchError{update::FetchErrorKind::Status, 404});
      if (!it->second) return std::unexpected(it->second.error());
      body = *it->second;
    }
    if (body.size() > request.max_bytes) return std::unexpected(update::FetchError{update::FetchErrorKind::TooLarge});
    const std::string_view all(body);
    for (const std::string_view piece : {all.substr(0, all.size() / 2), all.substr(all.size() / 2)})
      if (!on_bytes(piece)) return std::unexpected(update::FetchError{update::FetchErrorKind::Refused});
    return {};
  }

  // Address -> body or failure; an unknown address answers status 404.
  std::map<std::string, std::expected<std::string, update::FetchError>> bodies;
  std::vector<update::FetchRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace parlowen::testing

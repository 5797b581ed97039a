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
  std::expected<std::string, update::FetchError> fetch(const update::FetchRequest& request,
                                                       const std::function<void()>& on_chunk,
                                                       std::stop_token) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    const auto it = bodies.find(request.url);
    if (it == bodies.end()) return std::unexpected(update::FetchError{update::FetchErrorKind::Status, 404});
    if (!it->second) return std::unexpected(it->second.error());
    if (it->second->size() > request.max_bytes)
      return std::unexpected(update::FetchError{update::FetchErrorKind::TooLarge});
    if (on_chunk) on_chunk();
    return *it->second;
  }

  // Address -> body or failure; an unknown address answers status 404.
  std::map<std::string, std::expected<std::string, update::FetchError>> bodies;
  std::vector<update::FetchRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace parlowen::testing

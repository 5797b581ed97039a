#pragma once
// A language-model provider whose server runs exactly while `client` is set.

#include <memory>
#include <mutex>

#include "llm_server/chat_client.h"

namespace parlowen::testing {

class FakeLlmProvider final : public llm_server::LlmProvider {
 public:
  std::shared_ptr<llm_server::ChatClient> llm_client_if_running() const override {
    std::lock_guard lock(mutex_);
    return client;
  }
  void set_client(std::shared_ptr<llm_server::ChatClient> c) {
    std::lock_guard lock(mutex_);
    client = std::move(c);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<llm_server::ChatClient> client;  // guarded by mutex_
};

}  // namespace parlowen::testing

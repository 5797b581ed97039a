// One answer per page call; see reply.h.
#include "commands/reply.h"

namespace parlowen::commands {

Reply::~Reply() {
  if (!answered_.exchange(true)) responder_->reject("no answer: the command ended without answering");
}

void Reply::ok(nlohmann::ordered_json value) {
  if (!answered_.exchange(true)) responder_->resolve(std::move(value));
}

void Reply::error(nlohmann::ordered_json error) {
  if (!answered_.exchange(true)) responder_->reject(std::move(error));
}

}  // namespace parlowen::commands

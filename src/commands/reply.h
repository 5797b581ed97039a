#pragma once
// The answer channel of one page call: exactly one answer, a value or an
// error, reaches the page. The shell supplies the Responder that carries it.
//
// Threads: a Reply may be answered from any thread; the first answer wins and
// later ones are dropped. A Reply destroyed without an answer answers the
// shell's error "no answer", so a page call never waits for ever.

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

namespace parlowen::commands {

class Responder {
 public:
  virtual ~Responder() = default;
  // Delivers a result (null for a command without a value). Any thread.
  virtual void resolve(nlohmann::ordered_json value) = 0;
  // Delivers an error: a short code as a JSON string, a shell error text, or
  // an error object. Any thread.
  virtual void reject(nlohmann::ordered_json error) = 0;
};

class Reply {
 public:
  explicit Reply(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void ok(nlohmann::ordered_json value);
  void error(nlohmann::ordered_json error);
  [[nodiscard]] bool answered() const { return answered_.load(); }

 private:
  const std::shared_ptr<Responder> responder_;
  std::atomic<bool> answered_{false};
};

}  // namespace parlowen::commands

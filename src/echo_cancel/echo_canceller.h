#pragma once
// The seam to the acoustic echo canceller (10 ms frames, 16 kHz mono, render
// = what the speakers play, capture = the microphone), and the one canceller
// the process shares: created on first use, never reset, behind one lock, so
// its adapted state carries from one recording to the next.
//
// The WebRTC implementation lives in src/platform/linux/pulse; tests use
// tests/fakes/fake_echo_canceller.h.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace parlowen::echo_cancel {

inline constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz

class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  // Feeds one frame of the reference signal. The error is the canceller's text.
  [[nodiscard]] virtual std::expected<void, std::string> process_render(
      std::span<const float, kFrameSamples> render) = 0;
  // Cleans one frame of the microphone signal in place.
  [[nodiscard]] virtual std::expected<void, std::string> process_capture(
      std::span<float, kFrameSamples> capture) = 0;
};

// Makes the canceller; an error text when it cannot be made.
using EchoCancellerFactory =
    std::function<std::expected<std::unique_ptr<EchoCanceller>, std::string>()>;

// The process-wide canceller. A canceller that could not be made is replaced
// by one that fails every frame with the creation error, so frames pass
// through unprocessed.
//
// Threads: lock() from any thread; the lease holds the lock until destroyed.
class SharedEchoCanceller {
 public:
  explicit SharedEchoCanceller(EchoCancellerFactory factory) : factory_(std::move(factory)) {}

  class Lease {
   public:
    EchoCanceller& operator*() const { return *canceller_; }
    EchoCanceller* operator->() const { return canceller_; }

   private:
    friend class SharedEchoCanceller;
    Lease(std::unique_lock<std::mutex> lock, EchoCanceller* canceller)
        : lock_(std::move(lock)), canceller_(canceller) {}
    std::unique_lock<std::mutex> lock_;
    EchoCanceller* canceller_;
  };

  // Blocks until no other capture holds the canceller; creates it on the
  // first call.
  [[nodiscard]] Lease lock();

 private:
  EchoCancellerFactory factory_;
  std::mutex mutex_;
  std::unique_ptr<EchoCanceller> canceller_;  // guarded by mutex_; made once
};

}  // namespace parlowen::echo_cancel

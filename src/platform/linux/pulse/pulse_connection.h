#pragma once
// The connection to the PulseAudio server: a threaded main loop with one
// context (a session), shared by the audio system and the cue player. When
// the server goes away the next use connects a new session; streams keep the
// session they were made on alive until they are closed.
//
// Threads: a session's main loop runs its own thread, where every stream
// callback runs. Any other thread touching PulseAudio objects holds the loop
// lock (LoopLock), which is not taken again on the loop's own thread. Every
// wait is bounded (wait_until).
// Locks: PulseConnection::mutex_ is taken before a loop lock, never inside one.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <pulse/pulseaudio.h>

namespace parlowen::platform_linux {

inline constexpr std::chrono::milliseconds kPulseWaitLimit{3000};

class PulseSession {
 public:
  // Starts a main loop and connects a context; the error is the server's
  // text. Not on a loop thread.
  [[nodiscard]] static std::expected<std::shared_ptr<PulseSession>, std::string> connect();
  ~PulseSession();  // not on this session's loop thread
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // Holds the loop lock unless already on the loop thread.
  class LoopLock {
   public:
    explicit LoopLock(const PulseSession& session);
    ~LoopLock();
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool locked_;
  };

  [[nodiscard]] pa_context* context() const { return context_; }
  [[nodiscard]] bool ready() const;  // loop lock held

  // With the loop lock held: waits until done() or the limit; true if done.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPulseWaitLimit) const;
  // Wakes wait_until (from a callback).
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
  // The server's text for the context's last error.
  [[nodiscard]] std::string last_error() const;

 private:
  PulseSession() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

class PulseConnection {
 public:
  // The live session, connecting a new one when there is none or the last
  // one failed.
  [[nodiscard]] std::expected<std::shared_ptr<PulseSession>, std::string> session();

 private:
  std::mutex mutex_;
  std::shared_ptr<PulseSession> session_;  // guarded by mutex_
};

// The process's connection.
[[nodiscard]] std::shared_ptr<PulseConnection> shared_pulse_connection();

}  // namespace parlowen::platform_linux

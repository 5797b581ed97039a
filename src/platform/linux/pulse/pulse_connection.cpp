// The PulseAudio session and the shared connection.
#include "platform/linux/pulse/pulse_connection.h"

#include <sys/time.h>

namespace parlowen::platform_linux {

// Taking the lock from the loop's own thread is a misuse that libpulse asserts on, so callbacks
// skip it; locked_ remembers the choice for the destructor.
PulseSession::LoopLock::LoopLock(const PulseSession& session)
    : loop_(session.loop_), locked_(!pa_threaded_mainloop_in_thread(session.loop_)) {
  if (locked_) pa_threaded_mainloop_lock(loop_);
}

PulseSession::LoopLock::~LoopLock() {
  if (locked_) pa_threaded_mainloop_unlock(loop_);
}

PulseSession::~PulseSession() {
  if (!loop_) return;
  if (context_) {
    {
      // The inner block releases the lock before the loop is stopped: stopping joins the loop
      // thread, which needs that lock to finish.
      LoopLock lock(*this);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseSession::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

// Waiting releases the loop lock so callbacks can run. A one-shot timer signals the loop at the
// limit, so the wait ends even if the server stays silent.
bool PulseSession::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  struct Expiry {
    pa_threaded_mainloop* loop;
    bool expired = false;
  } expiry{loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when{};
  pa_gettimeofday(&when);
  // Milliseconds to microseconds: the default 3000 becomes 3,000,000.
  pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * 1000);
  pa_time_event* event = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* e = static_cast<Expiry*>(user);
        e->expired = true;
        pa_threaded_mainloop_signal(e->loop, 0);
      },
      &expiry);
  while (!done() && !expiry.expired) pa_threaded_mainloop_wait(loop_);
  // The timer points at expiry on this stack frame, so it must be freed before returning.
  api->time_free(event);
  // Asked again, so a condition met just as the time ran out still counts as done.
  return done();
}

std::string PulseSession::last_error() const { return pa_strerror(pa_context_errno(context_)); }

std::expected<std::shared_ptr<PulseSession>, std::string> PulseSession::connect() {
  std::shared_ptr<PulseSession> session(new PulseSession());
  session->loop_ = pa_threaded_mainloop_new();
  if (!session->loop_) return std::unexpected(std::string("PulseAudio のメインループを作れません"));
  if (pa_threaded_mainloop_start(session->loop_) < 0) {
    pa_threaded_mainloop_free(session->loop_);
    // Cleared so that the destructor returns early instead of freeing the loop twice.
    session->loop_ = nullptr;
    return std::unexpected(std::string("PulseAudio のメインループを開始できません"));
  }
  // Declared after session, so an early return unlocks before the session's destructor stops the
  // loop.
  LoopLock lock(*session);
  session->context_ = pa_context_new(pa_threaded_mainloop_get_api(session->loop_), "Parlowen");
  pa_context_set_state_callback(
      session->context_,
      [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      session->loop_);
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(session->last_error());
  const PulseSession& s = *session;
  // Settled also covers failed and terminated contexts, so a refused connection ends the wait at
  // once; ready() then tells the two apart.
  auto settled = [&s] {
    const pa_context_state_t state = pa_context_get_state(s.context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!s.wait_until(settled)) return std::unexpected(std::string("PulseAudio の応答がありません"));
  if (!s.ready()) return std::unexpected(s.last_error());
  return session;
}

std::expected<std::shared_ptr<PulseSession>, std::string> PulseConnection::session() {
  // Held while connecting, so simultaneous callers end up sharing one new session.
  std::lock_guard guard(mutex_);
  if (session_) {
    PulseSession::LoopLock lock(*session_);
    if (session_->ready()) return session_;
  }
  // Runs after the loop lock's block has ended, since dropping the last reference destroys the
  // session here.
  session_.reset();
  auto fresh = PulseSession::connect();
  if (!fresh) return std::unexpected(fresh.error());
  session_ = *fresh;
  return session_;
}

std::shared_ptr<PulseConnection> shared_pulse_connection() {
  static const std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
  return connection;
}

}  // namespace parlowen::platform_linux

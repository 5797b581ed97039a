// Cue playback on the default sink from in-memory WAV images.
//
// Each play makes a playback stream, writes the whole image once the stream is
// ready and drains it; a new play first closes the stream still playing, which
// cuts that cue off. The stream is closed by the drain callback on the loop
// thread or by the next play.
// Locks: mutex_ is taken before the loop lock; current_ is touched under both
// (or on the loop thread, which holds the loop lock).
#include <mutex>

#include "platform/linux/pulse/pulse_audio.h"
#include "platform/linux/pulse/pulse_connection.h"
#include "sound/wav.h"

namespace parlowen::platform_linux {
namespace {

class PulseCuePlayer final : public sound::CuePlayer {
 public:
  explicit PulseCuePlayer(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}
  ~PulseCuePlayer() override {
    std::lock_guard guard(mutex_);
    if (session_) {
      PulseSession::LoopLock lock(*session_);
      close_current();
    }
  }

  std::expected<void, std::string> play(std::span<const std::uint8_t> image) override {
    auto wav = sound::read_wav_pcm16(image);
    if (!wav) return std::unexpected(wav.error());
    auto session = connection_->session();
    if (!session) return std::unexpected(session.error());
    std::lock_guard guard(mutex_);
    if (session_ && session_ != *session) {
      PulseSession::LoopLock lock(*session_);
      close_current();
    }
    session_ = *session;
    PulseSession::LoopLock lock(*session_);
    close_current();
    pa_sample_spec spec{PA_SAMPLE_S16LE, wav->sample_rate, static_cast<std::uint8_t>(wav->channels)};
    pa_stream* stream = pa_stream_new(session_->context(), "Parlowen cue", &spec, nullptr);
    if (!stream) return std::unexpected(session_->last_error());
    current_ = {stream, wav->data};
    pa_stream_set_state_callback(stream, &PulseCuePlayer::on_state, this);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
      const std::string why = session_->last_error();
      close_current();
      return std::unexpected(why);
    }
    return {};
  }

 private:
  struct Playing {
    pa_stream* stream = nullptr;
    std::span<const std::uint8_t> data;
  };

  // Loop lock held (or on the loop thread).
  void close_current() {
    if (!current_.stream) return;
    pa_stream_set_state_callback(current_.stream, nullptr, nullptr);
    pa_stream_disconnect(current_.stream);
    pa_stream_unref(current_.stream);
    current_ = {};
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseCuePlayer*>(user);
    if (s != self->current_.stream) return;
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: {
        pa_stream_write(s, self->current_.data.data(), self->current_.data.size(), nullptr, 0, PA_SEEK_RELATIVE);
        pa_operation* op = pa_stream_drain(s, &PulseCuePlayer::on_drained, self);
        if (op) pa_operation_unref(op);
        break;
      }
      case PA_STREAM_FAILED:
        self->close_current();
        break;
      default:
        break;
    }
  }

  static void on_drained(pa_stream* s, int, void* user) {
    auto* self = static_cast<PulseCuePlayer*>(user);
    if (s == self->current_.stream) self->close_current();
  }

  std::shared_ptr<PulseConnection> connection_;
  std::mutex mutex_;
  std::shared_ptr<PulseSession> session_;  // guarded by mutex_
  Playing current_;                        // guarded by mutex_ and the loop lock
};

}  // namespace

std::shared_ptr<sound::CuePlayer> make_pulse_cue_player() {
  return std::make_shared<PulseCuePlayer>(shared_pulse_connection());
}

}  // namespace parlowen::platform_linux

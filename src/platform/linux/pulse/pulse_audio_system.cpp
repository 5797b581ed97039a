// The audio system over PulseAudio.
//
// Devices are snapshots of a source or sink taken when listed. Streams ask the
// server for 16-bit samples when the device's own format is 16-bit and for
// 32-bit float otherwise, at the device's own rate and channel count, so the
// core's conversion and resampling see the device as it is. Record streams
// use fragments of a little over 10 ms and PA_STREAM_DONT_MOVE: a device that
// goes away fails the stream ("device not available") instead of moving it
// elsewhere.
//
// Record streams keep the server's timing information up to date, and every
// block is handed over with the time its first frame was captured: now minus
// the stream's latency (the audio between the capture point and what the
// program has read; for a sink's monitor, libpulse counts from when the sound
// leaves the output device). That time comes from the server's own clock
// readings, so it does not move when this process is scheduled late. The
// data waits in the stream until two timing replies have arrived: with only
// the first, taken as the stream starts, the first blocks' times came out
// some 5 ms off and the later ones jumped back; from the second on they
// follow one another to the sample. Should the replies be later than
// kUntimedLimit, a block's time is now minus all that is queued, which leaves
// out only the server's side of the way.
#include "platform/linux/pulse/pulse_audio.h"

#include <chrono>
#include <optional>
#include <vector>

#include "platform/linux/pulse/pulse_connection.h"

namespace parlowen::platform_linux {
namespace {

using audio::SampleFormat;
using audio::StreamConfig;

struct DeviceInfo {
  bool is_sink = false;
  std::string pulse_name;      // for connecting
  std::string monitor;         // sinks: the monitor source to record the loopback from
  std::optional<std::string> description;
  pa_sample_spec spec{};
};

StreamConfig config_of(const pa_sample_spec& spec) {
  const bool s16 = spec.format == PA_SAMPLE_S16LE || spec.format == PA_SAMPLE_S16BE;
  return {static_cast<std::uint16_t>(spec.channels), spec.rate, s16 ? SampleFormat::I16 : SampleFormat::F32};
}

// Device frames whose resampling to 16 kHz yields at least one 160-sample
// frame even with the sample the resampler keeps back: 161 samples' worth.
std::size_t record_fragment_frames(std::uint32_t rate) {
  return (161 * static_cast<std::size_t>(rate) + 15999) / 16000;
}

// The timing replies a record stream waits for before its data is handed over
// (see the file comment), and how much audio may wait for them.
constexpr int kTimingRepliesBeforeData = 2;
constexpr pa_usec_t kUntimedLimit = 100'000;

pa_sample_spec spec_of(const StreamConfig& config) {
  pa_sample_spec spec{};
  spec.format = config.format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  return spec;
}

class PulseDevice final : public audio::AudioDevice {
 public:
  explicit PulseDevice(DeviceInfo info) : info_(std::move(info)) {}
  std::expected<std::string, std::string> name() const override {
    if (!info_.description) return std::unexpected(std::string("no description"));
    return *info_.description;
  }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (info_.is_sink) return std::unexpected(std::string("出力デバイスです"));
    return config_of(info_.spec);
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    if (!info_.is_sink) return std::unexpected(std::string("入力デバイスです"));
    return config_of(info_.spec);
  }
  const DeviceInfo& info() const { return info_; }

 private:
  DeviceInfo info_;
};

// A record or playback stream; connected by start(), closed by the destructor.
class PulseStream final : public audio::AudioStream {
 public:
  PulseStream(std::shared_ptr<PulseSession> session, DeviceInfo device, StreamConfig config, audio::InputCallback on_data,
              audio::OutputCallback on_output, audio::StreamErrorCallback on_error)
      : session_(std::move(session)), device_(std::move(device)), config_(config), on_data_(std::move(on_data)),
        on_output_(std::move(on_output)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (!stream_) return;
    PulseSession::LoopLock lock(*session_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  void request_start() override {
    PulseSession::LoopLock lock(*session_);
    if (!requested_) connected_ = connect();
    requested_ = true;
  }

  std::expected<void, std::string> start() override {
    PulseSession::LoopLock lock(*session_);
    if (!requested_) connected_ = connect();
    requested_ = true;
    if (!connected_) return std::unexpected(connected_.error());
    pa_stream* s = stream_;
    const bool settled = session_->wait_until([s] {
      const pa_stream_state_t state = pa_stream_get_state(s);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string("PulseAudio の応答がありません"));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(session_->last_error());
    ready_ = true;
    return {};
  }

 private:
  // Makes the stream and connects it to its device; the server answers later.
  // With the loop lock held.
  std::expected<void, std::string> connect() {
    if (!session_->ready()) return std::unexpected(session_->last_error());
    const pa_sample_spec spec = spec_of(config_);
    stream_ = pa_stream_new(session_->context(), on_data_ ? "Parlowen capture" : "Parlowen silence", &spec, nullptr);
    if (!stream_) return std::unexpected(session_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int rc;
    if (on_data_) {
      // A little over 10 ms: the resampler keeps a block's last sample back
      // for the next, so a fragment of exactly 10 ms can yield 159 samples at
      // 16 kHz and leave the first 160-sample frame waiting for the next one.
      attr.fragsize = static_cast<std::uint32_t>(record_fragment_frames(spec.rate) * pa_frame_size(&spec));
      attr.tlength = static_cast<std::uint32_t>(-1);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      // A timing reply may be what the data waits for (see the file comment).
      pa_stream_set_latency_update_callback(stream_, &PulseStream::on_latency_update, this);
      const std::string& source = device_.is_sink ? device_.monitor : device_.pulse_name;
      rc = pa_stream_connect_record(
          stream_, source.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                         PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE));
    } else {
      attr.fragsize = static_cast<std::uint32_t>(-1);
      attr.tlength = 2 * static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      rc = pa_stream_connect_playback(stream_, device_.pulse_name.c_str(), &attr,
                                      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE),
                                      nullptr, nullptr);
    }
    if (rc < 0) return std::unexpected(session_->last_error());
    return {};
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    self->session_->signal();
    if (self->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED && self->on_error_) {
      self->ready_ = false;
      // A stream that fails after it ran lost its device (PA_ERR_KILLED when
      // the device was removed; the same when the server went away).
      self->on_error_({audio::StreamErrorKind::DeviceNotAvailable, self->session_->last_error()});
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* user) { static_cast<PulseStream*>(user)->read_all(s); }
  static void on_latency_update(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    ++self->timing_updates_;
    self->read_all(s);
  }

  void read_all(pa_stream* s) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    for (std::size_t readable; (readable = pa_stream_readable_size(s)) > 0 && readable != static_cast<std::size_t>(-1);) {
      const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
      pa_usec_t latency = 0;
      int negative = 0;
      if (timing_updates_ < kTimingRepliesBeforeData || pa_stream_get_latency(s, &latency, &negative) != 0) {
        if (readable < pa_usec_to_bytes(kUntimedLimit, spec)) return;  // the next timing reply calls again
        // No timing yet: all that is queued was captured before now.
        latency = pa_bytes_to_usec(readable, spec);
        negative = 0;
      }
      const auto now = std::chrono::steady_clock::now();
      const std::chrono::microseconds back(static_cast<std::int64_t>(latency));
      const audio::CaptureTime captured = negative ? now + back : now - back;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) deliver(data, bytes, captured);
      pa_stream_drop(s);
    }
  }

  void deliver(const void* data, std::size_t bytes, audio::CaptureTime captured) {
    try {
      if (config_.format == SampleFormat::I16)
        on_data_(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), bytes / 2), captured);
      else
        on_data_(std::span<const float>(static_cast<const float*>(data), bytes / 4), captured);
    } catch (...) {
      // A fault in the consumer must not take the sound server's thread down;
      // the block is lost.
    }
  }

  static void on_write(pa_stream* s, std::size_t requested, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    void* data = nullptr;
    std::size_t bytes = requested;
    if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
    if (self->config_.format == SampleFormat::I16)
      self->on_output_(std::span<std::int16_t>(static_cast<std::int16_t*>(data), bytes / 2));
    else
      self->on_output_(std::span<float>(static_cast<float*>(data), bytes / 4));
    pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::shared_ptr<PulseSession> session_;
  DeviceInfo device_;
  StreamConfig config_;
  audio::InputCallback on_data_;
  audio::OutputCallback on_output_;
  audio::StreamErrorCallback on_error_;
  pa_stream* stream_ = nullptr;  // touched under the loop lock
  bool requested_ = false;       // touched under the loop lock
  std::expected<void, std::string> connected_;  // of the request; touched under the loop lock
  bool ready_ = false;           // touched under the loop lock
  int timing_updates_ = 0;       // timing replies so far; touched on the loop thread
};

// Runs one introspection query and waits for it to finish.
template <typename Start>
bool run_query(PulseSession& session, Start start, bool& done) {
  pa_operation* op = start();
  if (!op) return false;
  const bool finished = session.wait_until([&] { return done; });
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}

DeviceInfo source_info(const pa_source_info& i) {
  DeviceInfo d;
  d.pulse_name = i.name ? i.name : "";
  if (i.description) d.description = i.description;
  d.spec = i.sample_spec;
  return d;
}

class PulseAudioSystem final : public audio::AudioSystem {
 public:
  explicit PulseAudioSystem(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

  std::expected<std::vector<std::shared_ptr<audio::AudioDevice>>, std::string> input_devices() override {
    auto session = connection_->session();
    if (!session) return std::unexpected(session.error());
    struct Query {
      std::vector<DeviceInfo> found;
      bool done = false;
      PulseSession* session;
      bool failed = false;
    } q{{}, false, session->get(), false};
    PulseSession::LoopLock lock(**session);
    const bool ok = run_query(
        **session,
        [&] {
          return pa_context_get_source_info_list(
              (*session)->context(),
              [](pa_context*, const pa_source_info* i, int eol, void* user) {
                auto* q = static_cast<Query*>(user);
                if (eol != 0) {
                  q->failed = eol < 0;
                  q->done = true;
                  q->session->signal();
                  return;
                }
                if (i->monitor_of_sink == PA_INVALID_INDEX) q->found.push_back(source_info(*i));
              },
              &q);
        },
        q.done);
    if (!ok || q.failed) return std::unexpected((*session)->last_error());
    std::vector<std::shared_ptr<audio::AudioDevice>> devices;
    for (auto& info : q.found) devices.push_back(std::make_shared<PulseDevice>(std::move(info)));
    return devices;
  }

  std::shared_ptr<audio::AudioDevice> default_input_device() override {
    auto info = default_device(false);
    return info ? std::make_shared<PulseDevice>(std::move(*info)) : nullptr;
  }
  std::shared_ptr<audio::AudioDevice> default_output_device() override {
    auto info = default_device(true);
    return info ? std::make_shared<PulseDevice>(std::move(*info)) : nullptr;
  }

  std::expected<std::unique_ptr<audio::AudioStream>, std::string> build_input_stream(
      const audio::AudioDevice& device, const StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    auto session = connection_->session();
    if (!session) return std::unexpected(session.error());
    return std::make_unique<PulseStream>(*session, dynamic_cast<const PulseDevice&>(device).info(), config,
                                         std::move(on_data), nullptr, std::move(on_error));
  }

  std::expected<std::unique_ptr<audio::AudioStream>, std::string> build_output_stream(
      const audio::AudioDevice& device, const StreamConfig& config, audio::OutputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    auto session = connection_->session();
    if (!session) return std::unexpected(session.error());
    return std::make_unique<PulseStream>(*session, dynamic_cast<const PulseDevice&>(device).info(), config, nullptr,
                                         std::move(on_data), std::move(on_error));
  }

 private:
  // The default source (when it is not a monitor) or sink; none on failure.
  std::optional<DeviceInfo> default_device(bool sink) {
    auto session = connection_->session();
    if (!session) return std::nullopt;
    PulseSession& s = **session;
    PulseSession::LoopLock lock(s);
    struct Query {
      PulseSession* session;
      std::string name;
      std::optional<DeviceInfo> info;
      bool done = false;
    } q{&s, {}, std::nullopt, false};
    const bool named = run_query(
        s,
        [&] {
          return pa_context_get_server_info(
              s.context(),
              [](pa_context*, const pa_server_info* i, void* user) {
                auto* q = static_cast<Query*>(user);
                // The caller reads which name it asked for.
                if (i) q->name = std::string(i->default_source_name ? i->default_source_name : "") + '\n' +
                                 (i->default_sink_name ? i->default_sink_name : "");
                q->done = true;
                q->session->signal();
              },
              &q);
        },
        q.done);
    if (!named) return std::nullopt;
    const auto cut = q.name.find('\n');
    const std::string name = sink ? q.name.substr(cut + 1) : q.name.substr(0, cut);
    if (name.empty()) return std::nullopt;
    q.done = false;
    if (sink) {
      run_query(
          s,
          [&] {
            return pa_context_get_sink_info_by_name(
                s.context(), name.c_str(),
                [](pa_context*, const pa_sink_info* i, int eol, void* user) {
                  auto* q = static_cast<Query*>(user);
                  if (eol == 0 && i) {
                    DeviceInfo d;
                    d.is_sink = true;
                    d.pulse_name = i->name ? i->name : "";
                    d.monitor = i->monitor_source_name ? i->monitor_source_name : "";
                    if (i->description) d.description = i->description;
                    d.spec = i->sample_spec;
                    q->info = std::move(d);
                    return;
                  }
                  q->done = true;
                  q->session->signal();
                },
                &q);
          },
          q.done);
    } else {
      run_query(
          s,
          [&] {
            return pa_context_get_source_info_by_name(
                s.context(), name.c_str(),
                [](pa_context*, const pa_source_info* i, int eol, void* user) {
                  auto* q = static_cast<Query*>(user);
                  // A monitor as the default source means there is no microphone.
                  if (eol == 0 && i) {
                    if (i->monitor_of_sink == PA_INVALID_INDEX) q->info = source_info(*i);
                    return;
                  }
                  q->done = true;
                  q->session->signal();
                },
                &q);
          },
          q.done);
    }
    return q.info;
  }

  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

std::shared_ptr<audio::AudioSystem> make_pulse_audio_system() {
  return std::make_shared<PulseAudioSystem>(shared_pulse_connection());
}

}  // namespace parlowen::platform_linux

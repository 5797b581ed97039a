#pragma once
// A private PulseAudio daemon for tests, started as a child of the test
// process: a virtual speaker (null sink "speaker", the default output), and a
// virtual microphone ("virtmic", the default input) fed through the null sink
// "micfeed". Keep-alive streams play zeros into both sinks so the idle sinks
// do not sleep in long blocks (and render in short ones). Everything started
// is ended by its process id.
//
// The daemon is set up once per test process; PULSE_SERVER is pointed at it
// before anything connects.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::testing {

class PulseDaemon {
 public:
  // The process's daemon, started on first use; fails the calling test (and
  // returns null) when it cannot be brought up.
  static PulseDaemon* instance();
  ~PulseDaemon();

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  // Runs pactl against the daemon; true on exit status 0.
  bool pactl(const std::vector<std::string>& args) const;
  // Plays raw s16le 16 kHz mono `samples` into `sink` (e.g. "micfeed") with
  // pacat, in the background; returns the child's id (wait with wait_child).
  pid_t play_raw(const std::string& sink, const std::vector<std::int16_t>& samples) const;
  static bool wait_child(pid_t pid);
  // Ends the daemon and starts it again on the same socket, as a user's
  // "pulseaudio -k" does; true once it answers.
  bool restart();

 private:
  PulseDaemon() = default;
  bool start();
  // Starts the daemon and its keep-alive streams in dir_.
  bool launch();
  pid_t spawn(const std::vector<std::string>& argv) const;

  std::filesystem::path dir_;
  pid_t daemon_ = -1;
  std::vector<pid_t> keep_alive_;
};

// 16 kHz mono speech made with espeak-ng and sox from `text` (kana for
// Japanese); empty when the tools fail.
[[nodiscard]] std::vector<std::int16_t> synthesize_speech(const std::string& text, const std::string& voice);

// The largest normalised cross-correlation of `b` against `a` for lags of
// 0..max_lag samples (b delayed).
[[nodiscard]] double best_correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                                      std::size_t max_lag);

// Energy of samples [begin, end) in dB relative to full scale (−200 for none).
[[nodiscard]] double energy_db(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t end);

}  // namespace parlowen::testing

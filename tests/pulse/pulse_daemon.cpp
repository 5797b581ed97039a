// The test sound server; see pulse_daemon.h.
#include "pulse/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_dir.h"

// Passed to posix_spawnp so that children inherit this process's environment, with the
// PULSE_SERVER and PULSE_RUNTIME_PATH set by start(): that is how pactl and pacat find the test
// server.
extern char** environ;

namespace parlowen::testing {
namespace {

// The pointers lead into the strings of argv, which must outlive the result and stay unchanged.
// The closing null pointer marks the end of the list for the started program.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a program found on PATH, with its output discarded, and returns at once with its id, or
// -1 when it could not be started. The caller has to reap the child, with wait_child or end_child.
pid_t spawn_quiet(const std::vector<std::string>& argv, const char* stdin_path = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto args = c_args(argv);
  // posix_spawnp returns its error instead of setting errno, and on failure the content of pid is
  // unspecified, so it is set to -1 again.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child by its id and reaps it, waiting at most about 2 s.
void end_child(pid_t pid) {
  // kill takes 0 and negative ids as process groups, and -1 as every process it may signal; the id
  // of a failed start must not get that far.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL cannot be caught or ignored, so the wait without a limit after it comes to an end.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PulseDaemon* PulseDaemon::instance() {
  // Runs once per process. A failed start is remembered as null, so later calls report the failure
  // again without another try; a started server is ended by the destructor at exit.
  static std::unique_ptr<PulseDaemon> daemon = [] {
    std::unique_ptr<PulseDaemon> d(new PulseDaemon());
    if (!d->start()) d.reset();
    return d;
  }();
  if (!daemon) ADD_FAILURE() << "the test sound server did not start";
  return daemon.get();
}

bool PulseDaemon::start() {
  dir_ = make_unique_test_dir();
  const std::string socket = (dir_ / "native").string();
  {
    // The block closes the file, so the script is completely written before the server reads it.
    std::ofstream pa(dir_ / "test.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
       << "load-module module-null-sink sink_name=speaker sink_properties=device.description=Virtual_Speaker\n"
       << "load-module module-null-sink sink_name=micfeed sink_properties=device.description=Mic_Feed\n"
       << "load-module module-remap-source master=micfeed.monitor source_name=virtmic "
          "source_properties=device.description=Virtual_Microphone\n"
       << "set-default-sink speaker\n"
       << "set-default-source virtmic\n";
  }
  // Must come before launch(), whose pactl and pacat children inherit these variables. PulseAudio
  // clients inside the test process read them too.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
  return launch();
}

// Uses the same directory, script and socket again, so the variables set by start() still hold,
// and modules loaded or unloaded since the last launch are back to what test.pa says.
bool PulseDaemon::restart() {
  for (pid_t pid : keep_alive_) end_child(pid);
  // The ids are reaped and may be given to other processes, so they must not be signalled a second
  // time.
  keep_alive_.clear();
  end_child(daemon_);
  daemon_ = -1;
  return launch();
}

bool PulseDaemon::launch() {
  const std::string home = "HOME=" + dir_.string();
  const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.string();
  // env changes the variables for the server alone: its home and runtime directories lie in the
  // test directory, away from the user's own settings. With -n the default script is skipped, and
  // -F loads test.pa in its place.
  daemon_ = spawn({"env", "-u", "DISPLAY", home, runtime, "pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                   "--disallow-exit=yes", "--log-target=file:" + (dir_ / "pulse.log").string(), "-n", "-F",
                   (dir_ / "test.pa").string()});
  if (daemon_ <= 0) return false;
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    // The server is up once it answers a request. With 100 tries and 50 ms between them, one that
    // never answers is given up after 5 s or more.
    up = pactl({"info"});
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // daemon_ keeps its id here, so the destructor still ends a server that runs without answering.
  if (!up) return false;
  // At 5 ms the sinks also render in blocks of a few ms, so sound passed from
  // one to the other (the echo room) keeps its delay within a millisecond or
  // two from one recording to the next; at 20 ms it moved by up to 5 ms.
  for (const char* sink : {"micfeed", "speaker"})
    keep_alive_.push_back(spawn({"pacat", "--playback", "-d", sink, "--latency-msec=5", "--raw", "--format=s16le",
                                 "--rate=16000", "--channels=1", "/dev/zero"}));
  // Let the sinks leave their long idle sleep before anything is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return true;
}

PulseDaemon::~PulseDaemon() {
  for (pid_t pid : keep_alive_) end_child(pid);
  end_child(daemon_);
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

pid_t PulseDaemon::spawn(const std::vector<std::string>& argv) const { return spawn_quiet(argv); }

// True only for a child that exited by itself with status 0; one ended by a signal or by the time
// limit of about 20 s gives false. The child is reaped either way, so call this once per child.
bool PulseDaemon::wait_child(pid_t pid) {
  // Bounded: the children here play a few seconds at most.
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end_child(pid);
  return false;
}

bool PulseDaemon::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(argv);
  // The check for a failed start matters: waitpid takes -1 as any child and could reap one of the
  // keep-alive players.
  return pid > 0 && wait_child(pid);
}

pid_t PulseDaemon::play_raw(const std::string& sink, const std::vector<std::int16_t>& samples) const {
  static int counter = 0;
  // Each call writes a file of its own, since an earlier player may still be reading the last one.
  // The files go with the test directory.
  const auto path = dir_ / ("play" + std::to_string(++counter) + ".raw");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  }
  return spawn_quiet({"pacat", "--playback", "-d", sink, "--latency-msec=20", "--raw", "--format=s16le",
                      "--rate=16000", "--channels=1", path.string()});
}

// espeak-ng writes a WAV file at its own rate, and sox turns it into bare 16-bit mono samples at
// 16 kHz. The result is empty when either program fails or cannot be started.
std::vector<std::int16_t> synthesize_speech(const std::string& text, const std::string& voice) {
  TempDir dir;
  const auto wav = (dir / "speech.wav").string();
  const auto raw = (dir / "speech.raw").string();
  const pid_t speak = spawn_quiet({"espeak-ng", "-v", voice, "-w", wav, text});
  if (speak <= 0 || !PulseDaemon::wait_child(speak)) return {};
  const pid_t convert = spawn_quiet({"sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
                                     "raw", raw});
  if (convert <= 0 || !PulseDaemon::wait_child(convert)) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Halving rounds down, so an odd last byte is dropped: 7 bytes give 3 samples, and 6 bytes are
  // copied.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

namespace {

// Normalised correlation of a against b delayed by `lag`, every `stride`-th sample.
double correlation_at(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t lag,
                      std::size_t stride) {
  double ab = 0, aa = 0, bb = 0;
  // Only the overlap is compared. lag must not exceed b.size(), or the unsigned subtraction wraps
  // around; best_correlation stays below that.
  const std::size_t n = std::min(a.size(), b.size() - lag);
  for (std::size_t i = 0; i < n; i += stride) {
    ab += static_cast<double>(a[i]) * b[i + lag];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i + lag]) * b[i + lag];
  }
  // With a = {1, 2}, b = {0, 2, 4} and lag 1, ab is 10, aa 5 and bb 20, giving 10 / sqrt(100) = 1:
  // loudness does not count. Silence on either side gives 0 instead of a division by zero.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace

double best_correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t max_lag) {
  // A coarse search on every 4th sample and lag, then every lag near the best.
  const std::size_t last = std::min(max_lag, b.size() > 0 ? b.size() - 1 : 0);
  std::size_t coarse = 0;
  // Below the lowest possible correlation of -1, so the first lag is always taken.
  double coarse_best = -2;
  for (std::size_t lag = 0; lag <= last; lag += 4) {
    const double c = correlation_at(a, b, lag, 4);
    if (c > coarse_best) coarse_best = c, coarse = lag;
  }
  double best = 0;
  // A coarse best of 400 is refined over lags 392 to 408. Below 8 the search starts at 0, because
  // the unsigned subtraction would wrap around.
  for (std::size_t lag = coarse >= 8 ? coarse - 8 : 0; lag <= std::min(last, coarse + 8); ++lag)
    best = std::max(best, correlation_at(a, b, lag, 1));
  return best;
}

double energy_db(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end && i < s.size(); ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
  // The squares are summed, not averaged, so only ranges of equal length compare: one full-scale
  // sample gives 0 dB, ten give 10 dB. Silence or an empty range gives -200, as the logarithm of 0
  // is not finite.
  return sum > 0 ? 10 * std::log10(sum) : -200;
}

}  // namespace parlowen::testing

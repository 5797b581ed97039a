// Auto stop on the real silero model, with the recording played into the
// buffer by the clock: every 100 ms "sleep" appends the next 100 ms of audio,
// so the watch runs as in a real recording without waiting.
#include "auto_stop/auto_stop.h"

#include <gtest/gtest.h>

#include "audio/recording_buffer.h"
#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::auto_stop {
namespace {

using namespace std::chrono_literals;

// Drives the watch from its own sleeps: time and audio advance only inside sleep_for, on the
// caller's thread. Each call plays at most 1600 samples whatever the duration asked for, so audio
// and elapsed time agree only while the caller sleeps 100 ms at a time.
class PlaybackClock final : public Clock {
 public:
  PlaybackClock(std::vector<std::int16_t> audio, std::shared_ptr<audio::RecordingStore> buffer)
      : audio_(std::move(audio)), buffer_(std::move(buffer)) {}
  SteadyTime now() const override { return SteadyTime{} + elapsed_; }
  std::int64_t unix_ms() const override { return 0; }
  void sleep_for(Millis d) override {
    elapsed_ += d;
    const std::size_t n = std::min<std::size_t>(1600, audio_.size() - played_);
    // Runs on the first sleep that finds no audio left, one after the last samples were played,
    // and again on any later sleep. The append that follows is then empty.
    if (n == 0 && on_end) on_end();
    (void)buffer_->append_within_limit(std::span(audio_).subspan(played_, n));
    played_ += n;
  }
  // Milliseconds of recording heard when the watch answered.
  [[nodiscard]] std::int64_t elapsed_ms() const { return std::chrono::duration_cast<Millis>(elapsed_).count(); }
  std::function<void()> on_end;

 private:
  std::vector<std::int16_t> audio_;
  std::shared_ptr<audio::RecordingStore> buffer_;
  std::size_t played_ = 0;
  Millis elapsed_{0};
};

// The first phrase (ja1: 0.5 s to 2.40 s) followed by `silence` of quiet.
std::vector<std::int16_t> phrase_then_silence(std::chrono::milliseconds silence) {
  const auto& f = testing::phrases_fixture();
  std::vector<std::int16_t> audio(f.samples.begin(), f.samples.begin() + static_cast<std::ptrdiff_t>(f.phrases[0].end));
  // 16 samples per millisecond, so 4000 ms adds 64000 zeros.
  audio.resize(audio.size() + static_cast<std::size_t>(silence.count() * 16), 0);
  return audio;
}

// Integer division gives 2404 ms. It has to agree with the end of the fixture's first phrase,
// where the audio above is cut.
constexpr std::int64_t kPhraseEndMs = 38478 / 16;

TEST(SilenceWatcher, FiresAfterSpeechAndTheConfiguredSilence) {
  SilenceWatcher watcher(testing::speech_model_paths());
  for (const auto silence : {700ms, 1500ms}) {
    SCOPED_TRACE(silence.count());
    auto buffer = audio::new_recording_buffer();
    PlaybackClock clock(phrase_then_silence(4000ms), buffer);
    std::atomic<bool> stop{false};
    // A way out if the watcher never fires: the run then ends with false and fails the expectation
    // instead of sleeping forever.
    clock.on_end = [&] { stop = true; };
    // The read position belongs to one buffer, so it starts again at 0 with each new buffer, while
    // the watcher itself is reused and must not carry speech over from the run before.
    std::size_t read = 0;
    auto heard = watcher.watch_silence(silence, stop, *buffer, read, clock);
    ASSERT_OK(heard);
    EXPECT_TRUE(*heard);
    // The detector needs the silence itself plus a few windows to be sure.
    EXPECT_GE(clock.elapsed_ms(), kPhraseEndMs + silence.count());
    // For 700 ms the answer must come between 3104 and 3704 ms, for 1500 ms between 3904 and 4504
    // ms. Both lie well before the audio ends at about 6404 ms.
    EXPECT_LE(clock.elapsed_ms(), kPhraseEndMs + silence.count() + 600);
  }
}

TEST(SilenceWatcher, NeverFiresWithoutSpeechAndEndsOnStopOrAShorterBuffer) {
  SilenceWatcher watcher(testing::speech_model_paths());
  std::atomic<bool> stop{false};
  {
    auto buffer = audio::new_recording_buffer();
    PlaybackClock clock(std::vector<std::int16_t>(16000 * 5, 0), buffer);
    clock.on_end = [&] { stop = true; };
    std::size_t read = 0;
    auto heard = watcher.watch_silence(700ms, stop, *buffer, read, clock);
    ASSERT_OK(heard);
    EXPECT_FALSE(*heard);
    // Fifty sleeps play the 80000 samples; the 51st finds none left and sets the flag, hence 5100.
    EXPECT_EQ(clock.elapsed_ms(), 5100) << "the stop flag is looked at after every sleep";
  }
  {
    // The block above left the flag set. From here on it stays false, so only the emptied buffer
    // can end the watch.
    stop = false;
    auto buffer = audio::new_recording_buffer();
    PlaybackClock clock(std::vector<std::int16_t>(16000, 0), buffer);
    clock.on_end = [&] { (void)buffer->take_all(); };  // the capture stopped
    std::size_t read = 0;
    auto heard = watcher.watch_silence(700ms, stop, *buffer, read, clock);
    ASSERT_OK(heard);
    EXPECT_FALSE(*heard);
  }
}

TEST(AutoStopThread, SendsTheRecordingIdOnceOrLogsWhyItCannot) {
  auto buffer = audio::new_recording_buffer();
  PlaybackClock clock(phrase_then_silence(2000ms), buffer);
  std::atomic<bool> stop{false};
  clock.on_end = [&] { stop = true; };
  SilenceWatcher watcher(testing::speech_model_paths());
  std::vector<std::uint64_t> sent;
  // Called directly and not on a thread, so it has returned before sent is read and no lock is
  // needed.
  auto_stop_thread([&](std::uint64_t id) { sent.push_back(id); }, 42, stop, buffer, watcher, 700ms, clock);
  EXPECT_EQ(sent, std::vector<std::uint64_t>{42});

  testing::TempDir empty;
  const auto missing = model_files::model_file_paths(empty.path());
  // Construction succeeds even without the model file; the load error appears only when the watch
  // runs, which is why the log capture can start after this line.
  SilenceWatcher broken(missing);
  testing::LogCapture log;
  auto_stop_thread([&](std::uint64_t id) { sent.push_back(id); }, 43, stop, buffer, broken, 700ms, clock);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"自動停止を使えません（手動で止めてください）: 自動停止のモデルを読み込めません: " +
                                                 missing.vad_model.string()});
}

}  // namespace
}  // namespace parlowen::auto_stop

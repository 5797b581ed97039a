#include "echo_cancel/echo_capture.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_audio_system.h"
#include "fakes/fake_capture_listener.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_echo_canceller.h"
#include "fakes/fake_recording_store.h"
#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::echo_cancel {
namespace {

using namespace std::chrono_literals;
using audio::SampleFormat;
using audio::StreamConfig;
using Samples = std::vector<std::int16_t>;

const SteadyTime kT0 = SteadyTime{} + 1h;

struct Loop {
  std::shared_ptr<testing::FakeEchoCanceller::Counters> counters =
      std::make_shared<testing::FakeEchoCanceller::Counters>();
  int made = 0;
  SharedEchoCanceller canceller{[this]() -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    ++made;
    return std::make_unique<testing::FakeEchoCanceller>(counters);
  }};

  // One capture: `capture_samples` microphone samples of value 1000 and as
  // many render samples, all queued before the stop.
  Samples run(std::size_t capture_samples) {
    ChunkChannel capture, render;
    audio::StopChannel stop;
    for (std::size_t at = 0; at < capture_samples; at += 480) {
      const std::size_t n = std::min<std::size_t>(480, capture_samples - at);
      const auto t = kT0 + std::chrono::microseconds(at * 1'000'000 / 16000);
      capture.send({t, Samples(n, 1000)});
      render.send({t, Samples(n, 300)});
    }
    stop.send({});
    auto store = std::make_shared<testing::TestRecordingStore>();
    audio::RecordingWriter writer{store, [] {}, false};
    run_echo_canceller(capture, render, writer, stop, canceller);
    return store->snapshot();
  }
};

TEST(RunEchoCanceller, CleansTheFirstSecondThenFadesToTheRawMicrophone) {
  Loop loop;
  const Samples out = loop.run(17000);
  ASSERT_EQ(out.size(), 17000u);
  // The fake canceller negates: −1000 × 2^-15 × 32767 rounds to −1000.
  for (std::size_t g : {0u, 8000u, 16000u}) EXPECT_EQ(out[g], -1000) << g;
  EXPECT_EQ(out[16160], 0) << "half way through the ramp";
  EXPECT_GT(out[16001], -1000);
  EXPECT_LT(out[16319], 1000);
  for (std::size_t g : {16320u, 16500u, 16999u}) EXPECT_EQ(out[g], 1000) << g;
  // The lead's 192 samples of silence fill the first frame and the start of
  // the second; frames then start at microphone samples 128, 288, ... 16288
  // and are processed, the next ones not: 104 frames.
  EXPECT_EQ(loop.counters->capture_frames, 104);
  EXPECT_EQ(loop.counters->render_frames, 104);
  EXPECT_EQ(loop.counters->last_render[0], 300.0f / 32768.0f);
}

TEST(RunEchoCanceller, AFailedFrameGoesInRawAndTheNextIsProcessedAgain) {
  Loop loop;
  loop.counters->failing_captures = {3};
  testing::LogCapture log;
  const Samples out = loop.run(800);
  // Frame 3 holds microphone samples 288 to 447 (the lead fills frame 0 and
  // the start of frame 1).
  EXPECT_EQ(out[287], -1000);
  EXPECT_EQ(out[288], 1000);
  EXPECT_EQ(out[447], 1000);
  EXPECT_EQ(out[448], -1000);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(RunEchoCanceller, CapturesShareOneCancellerForTheProcess) {
  Loop loop;
  (void)loop.run(320);
  (void)loop.run(320);
  EXPECT_EQ(loop.made, 1);
  EXPECT_EQ(loop.counters->capture_frames, 8) << "192 + 320 samples: 3 frames and a short one, twice";
}

TEST(RunEchoCanceller, ACancellerThatCannotBeMadePassesFramesThrough) {
  SharedEchoCanceller broken([]() -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    return std::unexpected(std::string("no canceller"));
  });
  ChunkChannel capture, render;
  audio::StopChannel stop;
  capture.send({kT0, Samples(160, 1000)});
  stop.close();  // a closed stop channel stops as a message does
  auto store = std::make_shared<testing::TestRecordingStore>();
  audio::RecordingWriter writer{store, [] {}, false};
  testing::LogCapture log;
  run_echo_canceller(capture, render, writer, stop, broken);
  EXPECT_EQ(store->snapshot(), Samples(160, 1000));
  EXPECT_TRUE(log.contains("no canceller"));
}

TEST(RunEchoCanceller, TheLimitIsReportedFromTheLoop) {
  Loop loop;
  auto store = std::make_shared<testing::TestRecordingStore>();
  (void)store->append_within_limit(Samples(audio::kMaxRecordingSamples - 100, 1));
  int limits = 0;
  audio::RecordingWriter writer{store, [&] { ++limits; }, false};
  ChunkChannel capture, render;
  audio::StopChannel stop;
  capture.send({kT0, Samples(480, 1000)});
  stop.send({});
  run_echo_canceller(capture, render, writer, stop, loop.canceller);
  EXPECT_EQ(limits, 1);
  EXPECT_EQ(store->sample_count(), audio::kMaxRecordingSamples);
}

// A canceller with memory, so that its output shows every frame's content and
// their order: each capture sample less half the render sample beside it,
// plus a tenth of the previous frame's last output. It keeps every frame.
class RememberingCanceller final : public EchoCanceller {
 public:
  explicit RememberingCanceller(std::vector<std::vector<float>>& frames) : frames_(frames) {}
  std::expected<void, std::string> process_render(std::span<const float, kFrameSamples> r) override {
    render_.assign(r.begin(), r.end());
    frames_.push_back(render_);
    return {};
  }
  std::expected<void, std::string> process_capture(std::span<float, kFrameSamples> c) override {
    frames_.emplace_back(c.begin(), c.end());
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = c[i] - 0.5f * render_[i] + 0.1f * carry_;
    carry_ = c.back();
    return {};
  }

 private:
  std::vector<std::vector<float>>& frames_;
  std::vector<float> render_;
  float carry_ = 0;
};

// The loop's output and the frames its canceller saw.
struct Cleaned {
  Samples output;
  std::vector<std::vector<float>> frames;
};

// A recorded input as the device delivers it: 1.3 s of speech in 10 ms
// chunks (the first one sample short, as the resampler keeps the last sample
// back), and its echo, 40 ms late at a third of the level, on the loopback,
// whose chunks start 3.6 ms after the microphone's. In time order.
std::vector<std::pair<bool, audio::TimedChunk>> recorded_chunks() {
  const std::vector<std::int16_t>& speech = testing::phrases_fixture().samples;
  const std::size_t length = 20800;
  Samples microphone(speech.begin(), speech.begin() + length);
  Samples echo(length, 0);
  for (std::size_t i = 640; i < length; ++i) echo[i] = static_cast<std::int16_t>(speech[i - 640] / 3);
  std::vector<std::pair<bool, audio::TimedChunk>> chunks;
  for (const bool is_capture : {true, false}) {
    const Samples& signal = is_capture ? microphone : echo;
    const auto offset = is_capture ? 0us : 3600us;
    for (std::size_t at = 0, n = 159; at < length; at += n, n = 160) {
      const std::size_t size = std::min(n, length - at);
      chunks.emplace_back(is_capture, audio::TimedChunk{kT0 + offset + std::chrono::microseconds(at * 1'000'000 / 16000),
                                                        Samples(signal.begin() + at, signal.begin() + at + size)});
    }
  }
  std::ranges::stable_sort(chunks, {}, [](const auto& c) { return c.second.start; });
  return chunks;
}

// Runs the loop over `chunks`: all queued before it starts, or sent while it
// runs, one every `gap`, the stop after the last.
Cleaned clean(const std::vector<std::pair<bool, audio::TimedChunk>>& chunks, std::optional<std::chrono::microseconds> gap) {
  Cleaned cleaned;
  SharedEchoCanceller canceller([&]() -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    return std::make_unique<RememberingCanceller>(cleaned.frames);
  });
  ChunkChannel capture, render;
  audio::StopChannel stop;
  const auto send_all = [&] {
    for (const auto& [is_capture, chunk] : chunks) {
      (is_capture ? capture : render).send(chunk);
      if (gap) std::this_thread::sleep_for(*gap);
    }
    stop.send({});
  };
  std::thread feeder;
  if (gap)
    feeder = std::thread(send_all);
  else
    send_all();
  auto store = std::make_shared<testing::TestRecordingStore>();
  audio::RecordingWriter writer{store, [] {}, false};
  run_echo_canceller(capture, render, writer, stop, canceller);
  if (feeder.joinable()) feeder.join();
  cleaned.output = store->snapshot();
  return cleaned;
}

// However the loop is woken, by each chunk as it comes or once for all of
// them, the same frames reach the canceller in the same order, and the same
// cleaned samples come out.
// The start is reported from the loop once both streams deliver: a cue played
// after that is in the reference from its first sample. The microphone alone
// does not do, nor does another capture holding the canceller hold the report
// back; with no loopback at all the report comes after the wait.
TEST(RunEchoCanceller, ReportsTheStreamsFlowingOnceBothDeliverOrAfterTheWait) {
  struct Case {
    const char* name;
    bool loopback;
    std::chrono::milliseconds wait;
  };
  for (const Case& c : {Case{"both deliver", true, std::chrono::hours(1)},
                        Case{"the loopback never does", false, std::chrono::milliseconds(50)}}) {
    SCOPED_TRACE(c.name);
    Loop loop;
    ChunkChannel capture, render;
    audio::StopChannel stop;
    auto store = std::make_shared<testing::TestRecordingStore>();
    audio::RecordingWriter writer{store, [] {}, false};
    Channel<int> flowing;
    auto held = std::make_optional(loop.canceller.lock());
    std::thread thread([&] {
      run_echo_canceller(capture, render, writer, stop, loop.canceller, [&] { flowing.send(1); }, c.wait);
    });
    capture.send({kT0, Samples(160, 1000)});
    if (c.loopback) {
      EXPECT_FALSE(flowing.receive_for(100ms)) << "the microphone alone";
      render.send({kT0, Samples(160, 300)});
    }
    EXPECT_TRUE(flowing.receive_for(10s)) << "while another capture holds the canceller";
    held.reset();
    stop.send({});
    thread.join();
    EXPECT_EQ(store->sample_count(), 160u);
    EXPECT_FALSE(flowing.try_receive()) << "reported once";
  }
}

TEST(RunEchoCanceller, TheCleanedOutputDoesNotDependOnWhenTheChunksArrive) {
  const auto chunks = recorded_chunks();
  const Cleaned at_once = clean(chunks, std::nullopt);
  ASSERT_EQ(at_once.output.size(), 20800u);
  EXPECT_EQ(at_once.frames.size(), 2u * 104) << "a render and a capture frame for each frame up to sample 16 320";
  for (const auto gap : {0us, 300us, 2000us}) {
    SCOPED_TRACE(gap.count());
    const Cleaned live = clean(chunks, gap);
    EXPECT_EQ(live.output, at_once.output);
    EXPECT_EQ(live.frames, at_once.frames);
  }
}

class EchoCaptureTest : public ::testing::Test {
 protected:
  EchoCaptureTest() {
    mic_ = std::make_shared<testing::FakeAudioDevice>("Mic", StreamConfig{1, 16000, SampleFormat::I16});
    speaker_ = std::make_shared<testing::FakeAudioDevice>("Speaker", StreamConfig{2, 48000, SampleFormat::F32});
    speaker_->input_ = std::unexpected("an output device");
    audio_->inputs = {mic_};
    audio_->default_input = mic_;
    audio_->default_output = speaker_;
  }
  std::expected<audio::CaptureHandle, audio::RecorderError> start() {
    return start_capture_with_echo_cancel(services_, canceller_, std::nullopt, {listener_, 3});
  }

  std::shared_ptr<testing::FakeAudioSystem> audio_ = std::make_shared<testing::FakeAudioSystem>();
  std::shared_ptr<testing::FakeAudioDevice> mic_, speaker_;
  std::shared_ptr<testing::FakeCaptureListener> listener_ = std::make_shared<testing::FakeCaptureListener>();
  std::shared_ptr<testing::FakeEchoCanceller::Counters> counters_ =
      std::make_shared<testing::FakeEchoCanceller::Counters>();
  std::shared_ptr<SharedEchoCanceller> canceller_ = std::make_shared<SharedEchoCanceller>(
      [c = counters_]() -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
        return std::make_unique<testing::FakeEchoCanceller>(c);
      });
  audio::CaptureServices services_{audio_, testing::test_store_factory(), system_clock()};
};

TEST_F(EchoCaptureTest, OpensMicrophoneSilenceAndLoopbackAndClosesThemInThatOrder) {
  auto handle = start();
  ASSERT_OK(handle);
  const auto streams = audio_->streams();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0]->device(), mic_.get());
  EXPECT_TRUE(streams[0]->is_input());
  EXPECT_EQ(streams[1]->device(), speaker_.get());
  EXPECT_FALSE(streams[1]->is_input());
  EXPECT_EQ(streams[2]->device(), speaker_.get());
  EXPECT_TRUE(streams[2]->is_input());
  EXPECT_EQ(streams[2]->config(), (StreamConfig{2, 48000, SampleFormat::F32})) << "loopback: output configuration";

  std::vector<float> silence(8, 1.0f);
  streams[1]->fill(std::span<float>(silence));
  EXPECT_EQ(silence, std::vector<float>(8, 0.0f));

  Samples mic_block(1601, 1000);
  streams[0]->feed(std::span<const std::int16_t>(mic_block));
  const Samples recorded = audio::stop_capture(std::move(*handle));
  EXPECT_EQ(recorded.size(), 1600u) << "every microphone sample comes out, cleaned or not";
  EXPECT_EQ(recorded[0], -1000);
  EXPECT_EQ(audio_->close_order(),
            (std::vector<const testing::FakeAudioDevice*>{mic_.get(), speaker_.get(), speaker_.get()}));
  EXPECT_FALSE(audio_->streams().size());
}

// The loopback's blocks carry the time their sound is played and the
// microphone's the time it was captured; the canceller gets the microphone
// 12 ms later than that (its first frames start with silence that is not
// recorded), so a sound heard as it is played reaches it 12 ms after its
// reference. The recording itself starts with the first microphone sample.
TEST_F(EchoCaptureTest, TheMicrophoneReachesTheCancellerTwelveMillisecondsAfterTheReference) {
  auto handle = start();
  ASSERT_OK(handle);
  const auto streams = audio_->streams();
  ASSERT_EQ(streams.size(), 3u);
  // A click 20 ms in, on both, at the same time.
  Samples heard(1601, 0);
  heard[320] = 8000;
  streams[0]->feed(std::span<const std::int16_t>(heard), kT0);
  std::vector<float> played(2 * 4800, 0.0f);  // 100 ms of stereo at 48 kHz
  played[2 * 960] = played[2 * 960 + 1] = 0.5f;
  streams[2]->feed(std::span<const float>(played), kT0);
  const Samples recorded = audio::stop_capture(std::move(*handle));

  ASSERT_EQ(recorded.size(), 1600u);
  EXPECT_EQ(recorded[320], -8000) << "the recording keeps the microphone's own timing";
  std::lock_guard lock(counters_->mutex);
  const auto loudest = [](const std::vector<float>& v) {
    return std::max_element(v.begin(), v.end()) - v.begin();
  };
  EXPECT_EQ(loudest(counters_->renders), 320);
  EXPECT_EQ(loudest(counters_->captures), 320 + 192);
}

TEST(EchoCaptureStart, AMissingOrBrokenOutputFailsTheStartAndClosesWhatWasOpen) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeAudioSystem&, testing::FakeAudioDevice&)> setup;
    audio::RecorderError want;
  };
  const Case cases[] = {
      {"no output device", [](auto& a, auto&) { a.default_output = nullptr; },
       audio::RecorderError::open_failed("出力デバイスがありません")},
      {"silence format", [](auto&, auto& s) { s.output_ = StreamConfig{2, 48000, SampleFormat::U16}; },
       audio::RecorderError::open_failed("未対応のサンプル形式: U16")},
      {"loopback at a rate of 0",
       [](auto&, auto& s) {
         s.input_ = std::unexpected(std::string("an output device"));
         s.output_ = StreamConfig{2, 0, SampleFormat::F32};
       },
       audio::RecorderError::open_failed("未対応のサンプルレート: 0")},
      {"output start", [](auto&, auto& s) { s.start_failure = "cannot start"; },
       audio::RecorderError::open_failed("cannot start")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = std::make_shared<testing::FakeAudioSystem>();
    auto mic = std::make_shared<testing::FakeAudioDevice>("Mic");
    auto speaker = std::make_shared<testing::FakeAudioDevice>("Speaker", StreamConfig{2, 48000, SampleFormat::F32});
    audio->inputs = {mic};
    audio->default_input = mic;
    audio->default_output = speaker;
    c.setup(*audio, *speaker);
    auto canceller = std::make_shared<SharedEchoCanceller>(
        []() -> std::expected<std::unique_ptr<EchoCanceller>, std::string> { return std::unexpected(std::string("unused")); });
    audio::CaptureServices services{audio, testing::test_store_factory(), system_clock()};
    EXPECT_ERROR(start_capture_with_echo_cancel(services, canceller, std::nullopt, {}), c.want);
    EXPECT_TRUE(audio->streams().empty());
    EXPECT_GE(audio->closed_count(), 1u) << "the microphone stream was opened and closed again";
  }
}

TEST_F(EchoCaptureTest, ALostMicrophoneIsReportedForTheRecording) {
  auto handle = start();
  ASSERT_OK(handle);
  testing::LogCapture log;
  audio_->stream(0)->fail({audio::StreamErrorKind::DeviceNotAvailable, "gone"});
  audio_->stream(2)->fail({audio::StreamErrorKind::DeviceNotAvailable, "loopback gone"});
  (void)audio::stop_capture(std::move(*handle));
  EXPECT_EQ(listener_->lost(), (std::vector<std::uint64_t>{3})) << "only the microphone counts";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"マイクが切れました: gone", "録音ストリームのエラー: loopback gone"}));
}

}  // namespace
}  // namespace parlowen::echo_cancel

// The PulseAudio back ends against a real sound server with a virtual
// microphone and speaker.
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "audio/capture.h"
#include "audio/input_devices.h"
#include "audio/microphone_test.h"
#include "echo_cancel/echo_capture.h"
#include "fakes/fake_capture_listener.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "pulse/pulse_daemon.h"
#include "sound/cue_sounds.h"
#include "support/expected.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

// gtest builds a new fixture for each test, so services_ and listener_ start fresh, while
// instance() gives them all the one sound server of the process.
class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = testing::PulseDaemon::instance();
    ASSERT_NE(daemon_, nullptr);
    services_ = {platform_linux::make_pulse_audio_system(), testing::test_store_factory(), system_clock()};
  }
  // Waits (at most `limit`) until `done`.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once, and one that turns true
    // during the last sleep still counts. It runs on the test's thread: a condition on data shared
    // with a callback must take the lock itself.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  testing::PulseDaemon* daemon_ = nullptr;
  audio::CaptureServices services_;
  // A capture is given this listener together with a number, and lost() lists the numbers of the
  // captures reported lost.
  std::shared_ptr<testing::FakeCaptureListener> listener_ = std::make_shared<testing::FakeCaptureListener>();
};

TEST_F(PulseAudioTest, ListsMicrophonesByNameWithoutMonitors) {
  auto names = audio::list_input_device_names(*services_.audio);
  ASSERT_OK(names);
  // The two null sinks also bring monitor sources (micfeed.monitor, speaker.monitor), so exactly
  // one name shows that monitors are filtered out.
  EXPECT_EQ(*names, (std::vector<std::string>{"Virtual_Microphone"}));
  auto output = services_.audio->default_output_device();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name().value_or(""), "Virtual_Speaker");
}

TEST_F(PulseAudioTest, SpeechPlayedIntoTheMicrophoneIsCapturedAtSixteenKilohertzMono) {
  const Samples speech = testing::synthesize_speech("こんにちはきょうはいいてんきですね", "ja");
  // synthesize_speech returns nothing when one of its tools fails; the test stops here then. 16000
  // samples are one second.
  ASSERT_GT(speech.size(), 16000u);
  // The capture starts before the player, so the beginning of the speech is not missed. The
  // virtual microphone is fed by the monitor of micfeed: what is played into that sink is what the
  // microphone hears.
  auto handle = audio::start_capture_plain(services_, "Virtual_Microphone", {listener_, 1});
  ASSERT_OK(handle);
  const pid_t player = daemon_->play_raw("micfeed", speech);
  ASSERT_TRUE(testing::PulseDaemon::wait_child(player));
  // The player has ended, but its last sound may still be on the way through the server to the
  // capture.
  std::this_thread::sleep_for(300ms);
  const Samples captured = audio::stop_capture(std::move(*handle));
  EXPECT_GE(captured.size(), speech.size());
  // The player needs time to start, so the speech begins later in the capture than in the
  // original; lags of up to 16000 samples (1 s) are searched.
  const double correlation = testing::best_correlation(speech, captured, 16000);
  // A quiet machine gives above 0.9; a busy one makes the sound server drop a
  // few fragments. A wrong rate or channel mix lands near 0 either way.
  EXPECT_GT(correlation, 0.3);
  EXPECT_TRUE(listener_->lost().empty());
}

TEST_F(PulseAudioTest, AMicrophoneRemovedDuringACaptureIsReportedLost) {
  auto handle = audio::start_capture_plain(services_, std::nullopt, {listener_, 11});
  ASSERT_OK(handle);
  // Only the virtual microphone goes away; the null sinks and their monitors stay, so there are
  // still sources a stream could be moved to.
  ASSERT_TRUE(daemon_->pactl({"unload-module", "module-remap-source"}));
  EXPECT_TRUE(eventually([&] { return !listener_->lost().empty(); }));
  // Comparing the whole list also catches a loss reported twice or under another capture's number.
  EXPECT_EQ(listener_->lost(), (std::vector<std::uint64_t>{11})) << "reported, not moved to another source";
  (void)audio::stop_capture(std::move(*handle));
}

TEST_F(PulseAudioTest, ACueIsHeardOnTheSpeakerAndANewCueCutsTheOldOneOff) {
  auto speaker = services_.audio->default_output_device();
  ASSERT_NE(speaker, nullptr);
  auto store = std::make_shared<testing::TestRecordingStore>();
  auto config = audio::input_config_of(*speaker);
  ASSERT_TRUE(config.has_value());
  // The speaker, an output device, is opened as an input here: the stream records what is played
  // on it into the store.
  auto loopback = services_.audio->build_input_stream(
      *speaker, *config, audio::make_append_callback(*config, {store, [] {}, false}), [](const audio::StreamError&) {});
  ASSERT_TRUE(loopback.has_value());
  ASSERT_TRUE((*loopback)->start().has_value());
  auto player = platform_linux::make_pulse_cue_player();

  sound::play_cue(*player, sound::CueSound::Done);  // 600 ms ...
  std::this_thread::sleep_for(100ms);
  sound::play_cue(*player, sound::CueSound::Stop);  // ... cut off after about 100 ms by 160 ms
  std::this_thread::sleep_for(1200ms);
  // Ending the stream first keeps further blocks from being added while the recording is examined.
  loopback->reset();
  const Samples heard = store->snapshot();
  // These starting values make silence fail the ASSERT_LT below: with no sample above the
  // threshold, first stays at the size and last at 0.
  std::size_t first = heard.size(), last = 0;
  int peak = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const int m = std::abs(static_cast<int>(heard[i]));
    peak = std::max(peak, m);
    if (m > 100) {
      first = std::min(first, i);
      last = i;
    }
  }
  EXPECT_GT(peak, 3000) << "cue peaks are 4784 and 9666";
  ASSERT_LT(first, last);
  // The limit is 7200 samples. A cue cut off at about 100 ms and followed by 160 ms of the next
  // spans some 260 ms, or 4160 samples; the uncut cue alone would span 9600.
  EXPECT_LT(last - first, 16000u * 450 / 1000) << "the 600 ms cue must not play to its end";
}

// The time a block was captured comes from the server's timing, not from when
// the program got to read the block: after the program stalled for 300 ms the
// blocks it then reads all at once still carry times that follow one another
// sample for sample, from the first block on. The echo canceller lines
// microphone and loopback up by these times.
TEST_F(PulseAudioTest, BlocksCarryTheirCaptureTimeAlsoWhenTheProgramReadsThemLate) {
  auto microphone = services_.audio->default_input_device();
  ASSERT_NE(microphone, nullptr);
  auto config = audio::input_config_of(*microphone);
  ASSERT_TRUE(config.has_value());
  struct Block {
    audio::CaptureTime captured;
    std::size_t frames;
    std::chrono::steady_clock::time_point arrived;
  };
  std::mutex mutex;
  std::vector<Block> blocks;  // guarded by mutex
  std::optional<std::size_t> stalled_at;  // the block the reader fell behind after; guarded by mutex
  const std::size_t channels = config->channels;
  // The callback refers to the mutex, the blocks and stalled_at, so the stream is declared after
  // them: an ASSERT that leaves the test early destroys it before them.
  auto stream = services_.audio->build_input_stream(
      *microphone, *config,
      [&](const audio::InputBlock& block, audio::CaptureTime captured) {
        // The block counts the values of all channels together: 960 values of a stereo stream are
        // 480 frames.
        const std::size_t values = std::visit([](const auto& samples) { return samples.size(); }, block);
        bool stall = false;
        {
          std::lock_guard lock(mutex);
          blocks.push_back({captured, values / channels, std::chrono::steady_clock::now()});
          // Stalls once only, at the first block captured more than 100 ms after the first one,
          // when the stream is well under way.
          if (!stalled_at && captured && blocks.front().captured && *captured - *blocks.front().captured > 100ms) {
            stalled_at = blocks.size() - 1;
            stall = true;
          }
        }
        // The sleep comes after the lock is released; otherwise the waiting test would be held up
        // on the mutex as well.
        if (stall) std::this_thread::sleep_for(300ms);
      },
      [](const audio::StreamError&) {});
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->start().has_value());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    // At least 30 blocks must follow the stall, so the checks cover those read late, and the block
    // at stalled_at + 1 used below exists.
    return stalled_at && blocks.size() > *stalled_at + 30;
  }));
  stream->reset();

  std::lock_guard lock(mutex);
  for (const Block& b : blocks) ASSERT_TRUE(b.captured.has_value());
  for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
    const auto length = std::chrono::duration<double>(static_cast<double>(blocks[k].frames) / config->sample_rate);
    // A block of 480 frames at 48000 Hz lasts 10 ms, so the next must be stamped 10 ms later; a
    // stamp 10.4 ms later is a gap of 0.4 ms. Overlaps come out negative, hence the absolute
    // value.
    const std::chrono::duration<double, std::milli> gap = *blocks[k + 1].captured - (*blocks[k].captured + length);
    EXPECT_LT(std::abs(gap.count()), 1.0) << "block " << k + 1 << " of " << blocks.size();
  }
  const Block& after = blocks[*stalled_at + 1];
  const std::chrono::duration<double, std::milli> late = after.arrived - *after.captured;
  // This proves that the stall took effect; without it the even times above would say nothing
  // about late reading. The block was captured as the 300 ms sleep began, and 250 leaves some
  // margin.
  EXPECT_GT(late.count(), 250.0) << "the block after the stall was read late";
}

TEST_F(PulseAudioTest, TheMicrophoneTestReportsLevelsAndSilence) {
  auto quiet = audio::run_microphone_test(services_, std::nullopt);
  ASSERT_OK(quiet);
  EXPECT_TRUE(quiet->silent);
  EXPECT_GE(quiet->levels.size(), 28u);
  EXPECT_LE(quiet->levels.size(), 31u);

  const Samples speech = testing::synthesize_speech("あいうえおかきくけこ", "ja");
  // The player runs alongside the microphone test, which returns only with its finished result;
  // waiting for the player first would leave nothing to hear.
  const pid_t player = daemon_->play_raw("micfeed", speech);
  auto loud = audio::run_microphone_test(services_, "Virtual_Microphone");
  testing::PulseDaemon::wait_child(player);
  ASSERT_OK(loud);
  EXPECT_FALSE(loud->silent);
  EXPECT_GT(*std::max_element(loud->levels.begin(), loud->levels.end()), 0.3f);
}

}  // namespace
}  // namespace parlowen

/*
 * Exercises microphone capture from device choice to the finished samples, using fake devices
 * whose blocks and errors the tests feed by hand. Starting opens a stream that fills a recording
 * store with 16 kHz mono samples, and stopping closes the stream and hands those samples over.
 * Along the way a listener, held weakly and addressed with the recording's id, hears about a lost
 * device or a full recording. Failures before the recording runs come back from the start call as
 * a RecorderError.
 */
#include "audio/capture.h"

#include <atomic>

#include <gtest/gtest.h>

#include "audio/input_devices.h"
#include "fakes/fake_audio_system.h"
#include "fakes/fake_capture_listener.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_recording_store.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::audio {
namespace {

using testing::FakeAudioDevice;
using testing::FakeAudioSystem;
using Samples = std::vector<std::int16_t>;

TEST(AppendRecordedSamples, StopsAtTheLimitAndReportsItOnce) {
  struct Case {
    const char* name;
    std::size_t before;
    std::size_t chunk;
    std::size_t want_length;
    int want_calls;
  };
  // The report is tied to the store becoming full, not to samples being lost. With 10 places left,
  // a chunk of 25 is cut to 10 and a chunk of 10 fits entirely, yet both report once; a chunk of 9
  // leaves one place and reports nothing.
  const Case cases[] = {
      {"below the limit", 100, 50, 150, 0},
      {"crossing the limit is cut", kMaxRecordingSamples - 10, 25, kMaxRecordingSamples, 1},
      {"landing exactly on the limit", kMaxRecordingSamples - 10, 10, kMaxRecordingSamples, 1},
      {"one short of the limit", kMaxRecordingSamples - 10, 9, kMaxRecordingSamples - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<testing::TestRecordingStore>();
    int calls = 0;
    RecordingWriter writer{store, [&] { ++calls; }, false};
    append_recorded_samples(writer, Samples(c.before, 1));
    append_recorded_samples(writer, Samples(c.chunk, 2));
    EXPECT_EQ(store->sample_count(), c.want_length);
    EXPECT_EQ(calls, c.want_calls);
    // Later chunks change nothing once full, and are never reported again.
    if (c.want_length == kMaxRecordingSamples) {
      append_recorded_samples(writer, Samples(5, 3));
      // An empty chunk is tried too, because the store is still at its limit then and a check on
      // length alone would report again.
      append_recorded_samples(writer, Samples{});
      EXPECT_EQ(store->sample_count(), kMaxRecordingSamples);
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST(NotifyLimitReached, ReachesALiveListenerAndDropsForAGoneOne) {
  auto listener = std::make_shared<testing::FakeCaptureListener>();
  notify_limit_reached({listener, 42});
  EXPECT_EQ(listener->limits(), (std::vector<std::uint64_t>{42}));
  std::weak_ptr<CaptureListener> gone;
  {
    // This is the only owner, so the weak pointer has expired once the block ends.
    auto temporary = std::make_shared<testing::FakeCaptureListener>();
    gone = temporary;
  }
  notify_limit_reached({gone, 43});  // nothing to tell, nothing happens
}

// Each test starts with one 48 kHz stereo microphone that is both listed and the default. A test
// that needs another device must replace it before calling start(), since the configuration is
// read when the stream is opened.
class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    mic_ = std::make_shared<FakeAudioDevice>("Desk Mic", StreamConfig{2, 48000, SampleFormat::I16});
    audio_->inputs = {mic_};
    audio_->default_input = mic_;
    services_ = {audio_, testing::test_store_factory(), clock_};
  }
  // Every recording started here has id 7, which is the value the listener expectations look for.
  // Without a name the default microphone is used.
  std::expected<CaptureHandle, RecorderError> start(std::optional<std::string> name = std::nullopt) {
    return start_capture_plain(services_, name, {listener_, 7});
  }

  std::shared_ptr<FakeAudioSystem> audio_ = std::make_shared<FakeAudioSystem>();
  std::shared_ptr<FakeAudioDevice> mic_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::FakeCaptureListener> listener_ = std::make_shared<testing::FakeCaptureListener>();
  CaptureServices services_;
};

TEST_F(CaptureTest, RecordsSixteenKilohertzMonoUntilStopped) {
  auto handle = start();
  ASSERT_OK(handle);
  // The reader is taken before stopping because stop_capture consumes the handle; it lets the test
  // look at the store after the samples have left it.
  auto reader = handle->buffer();
  auto* stream = audio_->stream(0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->config(), (StreamConfig{2, 48000, SampleFormat::I16}));
  // 48 kHz stereo: 482 frames give 161 output samples (positions 0, 3, ... 480).
  Samples block(2 * 482, 1000);
  stream->feed(std::span<const std::int16_t>(block));
  EXPECT_EQ(reader->sample_count(), 161u);

  const Samples recorded = stop_capture(std::move(*handle));
  // A constant input keeps its value through the channel mix and the rate change, so the samples
  // can be compared exactly.
  EXPECT_EQ(recorded, Samples(161, 1000));
  EXPECT_EQ(reader->sample_count(), 0u) << "the buffer is handed over, not copied";
  // The count is read without waiting, so the stream must already be closed when stop_capture
  // returns.
  EXPECT_EQ(audio_->closed_count(), 1u);
}

TEST_F(CaptureTest, StopBeforeAnyBlockGivesNothing) {
  auto handle = start();
  ASSERT_OK(handle);
  EXPECT_TRUE(stop_capture(std::move(*handle)).empty());
}

TEST_F(CaptureTest, DroppingTheHandleEndsTheCaptureAndClosesTheStream) {
  {
    auto handle = start();
    ASSERT_OK(handle);
  }
  // Nothing calls stop_capture here; destroying the handle has to end the capture. The close may
  // come slightly later, hence the wait instead of a direct count.
  EXPECT_TRUE(audio_->wait_closed(1));
}

TEST_F(CaptureTest, ALostDeviceIsReportedPerErrorAndOtherErrorsOnlyLogged) {
  testing::LogCapture log;
  auto handle = start();
  ASSERT_OK(handle);
  auto* stream = audio_->stream(0);
  // Two losses surround an unrelated error, which shows that losses are not merged into one report
  // and that the other error does not reach the listener.
  stream->fail({StreamErrorKind::DeviceNotAvailable, "unplugged"});
  stream->fail({StreamErrorKind::Other, "glitch"});
  stream->fail({StreamErrorKind::DeviceNotAvailable, "unplugged"});
  (void)stop_capture(std::move(*handle));
  EXPECT_EQ(listener_->lost(), (std::vector<std::uint64_t>{7, 7}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"マイクが切れました: unplugged", "録音ストリームのエラー: glitch",
                                                   "マイクが切れました: unplugged"}));
}

TEST_F(CaptureTest, TheLimitIsReportedToTheRecordingsListener) {
  // At 16 kHz mono each input sample gives one stored sample, so the block below overshoots the
  // limit by exactly 100 and the returned length can be checked directly.
  audio_->default_input = std::make_shared<FakeAudioDevice>("Mono", StreamConfig{1, 16000, SampleFormat::I16});
  auto handle = start();
  ASSERT_OK(handle);
  Samples block(kMaxRecordingSamples + 100, 5);
  audio_->stream(0)->feed(std::span<const std::int16_t>(block));
  EXPECT_EQ(listener_->limits(), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(stop_capture(std::move(*handle)).size(), kMaxRecordingSamples);
}

TEST_F(CaptureTest, StartFailuresAreReportedAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioSystem&, FakeAudioDevice&)> setup;
    std::optional<std::string> microphone;
    RecorderError want;
  };
  // The cases follow the start sequence: finding a device, querying its configuration, checking
  // format and rate, building the stream and starting it. When both configuration queries fail,
  // the text of the output query is the one reported.
  const Case cases[] = {
      {"no default device", [](auto& a, auto&) { a.default_input = nullptr; }, std::nullopt,
       RecorderError::no_input_device()},
      {"listing fails for a named device", [](auto& a, auto&) { a.list_failure = "no server"; }, "Desk Mic",
       RecorderError::open_failed("no server")},
      {"no configuration: the output query's text",
       [](auto&, auto& d) {
         d.input_ = std::unexpected("no input config");
         d.output_ = std::unexpected("no output config");
       },
       std::nullopt, RecorderError::open_failed("no output config")},
      {"24-bit samples", [](auto&, auto& d) { d.input_ = StreamConfig{2, 48000, SampleFormat::I24}; }, std::nullopt,
       RecorderError::open_failed("未対応のサンプル形式: I24")},
      {"a rate of 0", [](auto&, auto& d) { d.input_ = StreamConfig{1, 0, SampleFormat::F32}; }, std::nullopt,
       RecorderError::open_failed("未対応のサンプルレート: 0")},
      {"build fails", [](auto&, auto& d) { d.build_failure = "busy device"; }, std::nullopt,
       RecorderError::open_failed("busy device")},
      {"start fails", [](auto&, auto& d) { d.start_failure = "cannot start"; }, std::nullopt,
       RecorderError::open_failed("cannot start")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup functions damage the fakes, so every case builds its own set; only the clock and
    // the listener are shared.
    auto audio = std::make_shared<FakeAudioSystem>();
    auto mic = std::make_shared<FakeAudioDevice>("Desk Mic", StreamConfig{2, 48000, SampleFormat::I16});
    audio->inputs = {mic};
    audio->default_input = mic;
    c.setup(*audio, *mic);
    CaptureServices services{audio, testing::test_store_factory(), clock_};
    EXPECT_ERROR(start_capture_plain(services, c.microphone, {listener_, 1}), c.want);
    // This matters most for the last case, where the stream had been built before its start failed
    // and must still be released.
    EXPECT_TRUE(audio->streams().empty());
  }
}

TEST(CaptureStart, AThreadThatEndsBeforeReportingIsAnOpenFailure) {
  // The thread bodies in this and the next test never touch the audio system or the clock, so both
  // may be null.
  CaptureServices services{nullptr, testing::test_store_factory(), nullptr};
  auto result = start_capture_thread(services, [] {}, [](StartSender, std::shared_ptr<StopChannel>, RecordingWriter) {
    // The sender is destroyed during unwinding without having reported. The waiting starter must
    // notice that and return an error, as it would otherwise wait forever.
    throw std::runtime_error("fault before the report");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_text(result.error()), "マイクを開けません: 録音スレッドが開始前に終了しました");
}

TEST(CaptureStart, AReportedErrorIsReturnedAfterTheThreadHasEnded) {
  CaptureServices services{nullptr, testing::test_store_factory(), nullptr};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto result = start_capture_thread(services, [] {},
                                     [finished](StartSender start, std::shared_ptr<StopChannel>, RecordingWriter) {
                                       start.report(std::unexpected(RecorderError::no_input_device()));
                                       // Set after the report on purpose: reading true below
                                       // without any wait shows that the start call joined the
                                       // thread before returning the error.
                                       finished->store(true);
                                     });
  EXPECT_ERROR(result, RecorderError::no_input_device());
  EXPECT_TRUE(finished->load());
}

TEST(RecorderErrorText, ShowsTheJapaneseTexts) {
  EXPECT_EQ(display_text(RecorderError::no_input_device()), "入力デバイス（マイク）がありません");
  EXPECT_EQ(display_text(RecorderError::open_failed("x")), "マイクを開けません: x");
}

TEST(ChooseInputDevice, MatchesNamesExactlyAndFallsBackToTheDefault) {
  FakeAudioSystem audio;
  auto first = std::make_shared<FakeAudioDevice>("USB Mic");
  auto headset = std::make_shared<FakeAudioDevice>("Headset");
  auto twin = std::make_shared<FakeAudioDevice>("USB Mic");
  auto nameless = std::make_shared<FakeAudioDevice>("");
  // A device whose name cannot be read stands first in the list. It must neither stop the search
  // for later devices nor appear among the listed names.
  nameless->name_ = std::unexpected("unreadable");
  auto fallback = std::make_shared<FakeAudioDevice>("Default");
  audio.inputs = {nameless, first, headset, twin};
  audio.default_input = fallback;

  const char* const kFallbackLine = "選んだマイクが接続されていないので、既定のマイクで録音します";
  struct Case {
    const char* name;
    std::optional<std::string> microphone;
    std::shared_ptr<FakeAudioDevice> want;
    bool logs;
  };
  const Case cases[] = {
      {"absent: default, silently", std::nullopt, fallback, false},
      {"empty: default, silently", "", fallback, false},
      {"exact name", "Headset", headset, false},
      {"duplicates: the first", "USB Mic", first, false},
      {"other case is another name", "usb mic", fallback, true},
      {"trailing space is another name", "Headset ", fallback, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto chosen = choose_input_device(audio, c.microphone);
    ASSERT_OK(chosen);
    // Pointers are compared because the two "USB Mic" devices cannot be told apart by name.
    EXPECT_EQ(chosen->get(), c.want.get());
    // The fallback is logged only when a name was asked for and not found; no name and an empty
    // name both mean the default was wanted.
    EXPECT_EQ(log.contains(kFallbackLine), c.logs);
  }
  auto names = list_input_device_names(audio);
  ASSERT_OK(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"USB Mic", "Headset", "USB Mic"}));
}

}  // namespace
}  // namespace parlowen::audio

// The speech side of a recording on the program's recogniser and silence watcher.
#include "controller/speech_hooks.h"

#include <stdexcept>
#include <utility>

#include "asr/term_hints.h"
#include "auto_stop/auto_stop.h"
#include "early_recognition/early_recognition.h"

namespace parlowen::controller {
namespace {

class EarlyRecognitionAdapter final : public EarlyRecognitionHandle {
 public:
  explicit EarlyRecognitionAdapter(std::unique_ptr<early_recognition::EarlyRecognition> early)
      : early_(std::move(early)) {}
  std::optional<EarlyText> finish(std::span<const float> samples) override {
    std::optional<early_recognition::EarlyText> done = early_->finish(samples);
    if (!done) return std::nullopt;
    return EarlyText{std::move(done->text), done->early_pieces};
  }

 private:
  std::unique_ptr<early_recognition::EarlyRecognition> early_;  // never null
};

class RecognizerSpeechHooks final : public SpeechHooks {
 public:
  RecognizerSpeechHooks(std::shared_ptr<asr::SpeechRecognizer> recognizer,
                        std::shared_ptr<auto_stop::SilenceWatcher> watcher, std::shared_ptr<asr::TermSource> terms,
                        std::shared_ptr<Clock> clock)
      : recognizer_(std::move(recognizer)),
        watcher_(std::move(watcher)),
        terms_(std::move(terms)),
        clock_(std::move(clock)) {
    if (!recognizer_ || !watcher_ || !terms_ || !clock_)
      throw std::invalid_argument("the speech hooks need every part");
  }

  void run_auto_stop(RecordingId id, const std::atomic<bool>& stop, std::shared_ptr<audio::RecordingStore> buffer,
                     std::chrono::milliseconds silence, const std::function<void()>& on_silence) override {
    auto_stop::auto_stop_thread([&on_silence](std::uint64_t) { on_silence(); }, id, stop, buffer, *watcher_,
                                silence, *clock_);
  }

  void update_term_hints(bool dictionary_enabled) override {
    recognizer_->set_term_hints(asr::build_term_hints(dictionary_enabled, *terms_));
  }

  std::unique_ptr<EarlyRecognitionHandle> start_early_recognition(
      std::shared_ptr<audio::RecordingStore> buffer) override {
    std::unique_ptr<early_recognition::EarlyRecognition> early =
        recognizer_->start_early_recognition(std::move(buffer));
    if (!early) return nullptr;
    return std::make_unique<EarlyRecognitionAdapter>(std::move(early));
  }

 private:
  const std::shared_ptr<asr::SpeechRecognizer> recognizer_;
  const std::shared_ptr<auto_stop::SilenceWatcher> watcher_;
  const std::shared_ptr<asr::TermSource> terms_;
  const std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<SpeechHooks> make_speech_hooks(std::shared_ptr<asr::SpeechRecognizer> recognizer,
                                               std::shared_ptr<auto_stop::SilenceWatcher> watcher,
                                               std::shared_ptr<asr::TermSource> terms, std::shared_ptr<Clock> clock) {
  return std::make_shared<RecognizerSpeechHooks>(std::move(recognizer), std::move(watcher), std::move(terms),
                                                 std::move(clock));
}

}  // namespace parlowen::controller

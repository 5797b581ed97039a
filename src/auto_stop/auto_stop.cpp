// Auto stop on silence; see auto_stop.h.
#include "auto_stop/auto_stop.h"

#include <vector>

#include <fmt/format.h>

#include "common/log.h"

namespace parlowen::auto_stop {

// Polls a growing recording and turns the detector's change from speech to silence into one
// callback. The thread body owns the read position and lends it to the watch, which moves it on by
// the number of samples copied. The slot's lock is held until the watch returns, so the cached
// detector follows one recording at a time.
std::expected<bool, VadError> SilenceWatcher::watch_silence(std::chrono::nanoseconds silence,
                                                            const std::atomic<bool>& stop,
                                                            const audio::RecordingStore& recording,
                                                            std::size_t& read_position, Clock& clock) {
  auto guard = slot_.lock();
  if (guard.poisoned()) return std::unexpected(VadError{chunking::kPoisonedText});
  auto& cached = guard.value();
  if (!cached || cached->silence != silence) {
    // Split so that the fraction survives: 2.5 s gives whole = 2 and a rest of 500000000 ns, so 2
    // + 0.5 = 2.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(silence);
    const float seconds =
        static_cast<float>(whole.count()) + static_cast<float>((silence - whole).count()) / 1e9f;
    auto created = chunking::VoiceDetector::create(paths_, chunking::kVadSampleRate,
                                                   chunking::auto_stop_settings(seconds));
    if (!created)
      return std::unexpected(VadError{fmt::format("自動停止のモデルを読み込めません: {}", paths_.vad_model.string())});
    cached.emplace(Cached{std::move(*created), silence});
  }
  chunking::VoiceDetector& detector = cached->detector;
  // A cached detector still holds the state of the previous watch, which could otherwise pass for
  // speech in this recording.
  detector.reset();
  detector.clear();

  bool was_speaking = false;
  std::vector<std::int16_t> fresh;
  for (;;) {
    clock.sleep_for(kWatchInterval);
    if (stop.load()) return false;
    if (!recording.copy_from(read_position, fresh)) return false;  // the capture stopped
    read_position += fresh.size();
    std::vector<float> samples(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) samples[i] = static_cast<float>(fresh[i]) / 32768.0f;
    // `fresh` rarely divides evenly: 1600 samples are fed as 512, 512, 512 and 64.
    for (std::size_t at = 0; at < samples.size(); at += chunking::kVadWindowSize) {
      const std::size_t n = std::min<std::size_t>(chunking::kVadWindowSize, samples.size() - at);
      detector.accept(std::span<const float>(samples).subspan(at, n));
      // Only the speaking flag matters here, so finished segments are dropped before they pile up
      // over a long recording.
      detector.clear();
      const bool speaking = detector.detected();
      if (was_speaking && !speaking) return true;
      // Kept across polls, so a change that falls between two batches is still seen.
      was_speaking = speaking;
    }
  }
}

void auto_stop_thread(const SilenceCallback& on_silence, std::uint64_t recording_id, const std::atomic<bool>& stop,
                      const std::shared_ptr<audio::RecordingStore>& recording, SilenceWatcher& watcher,
                      std::chrono::nanoseconds silence, Clock& clock) {
  std::size_t read_position = 0;
  auto heard = watcher.watch_silence(silence, stop, *recording, read_position, clock);
  if (!heard) {
    log_fmt("自動停止を使えません（手動で止めてください）: {}", heard.error().text);
    return;
  }
  // `stop` is read again because it may have been set after the watch last looked at it; calling
  // an empty `on_silence` would throw.
  if (*heard && !stop.load() && on_silence) on_silence(recording_id);
}

}  // namespace parlowen::auto_stop

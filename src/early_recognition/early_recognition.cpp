// Recognition while speaking; see early_recognition.h.
#include "early_recognition/early_recognition.h"

#include <chrono>
#include <system_error>

#include "common/log.h"

namespace parlowen::early_recognition {
namespace {

// Recognises speech while it is still being recorded, so that the stop leaves only the tail to do.
// start_early_recognition borrows a detector and moves an EarlyState into a worker thread, which
// runs one step each time its wait on the stop channel times out. finish sends false, joins the
// thread and receives the state through the future, then carries on with the same detector and
// cutter over the remaining samples. The state thus has one owner at a time.
constexpr std::chrono::milliseconds kStepInterval{200};

void feed_windows(chunking::VoiceDetector& detector, std::span<const float> samples,
                  std::vector<chunking::SpeechSegment>& segments) {
  const std::size_t window = detector.window_size();
  for (std::size_t at = 0; at < samples.size(); at += window)
    chunking::feed_vad_chunk(detector, samples.subspan(at, std::min(window, samples.size() - at)), segments);
}

// The wait for a message is also the timer: a timeout runs a step, false hands the state back, and
// true or a closed channel gives the detector back and ends with nothing.
std::optional<EarlyState> early_recognition_thread(EarlyState state, std::shared_ptr<Channel<bool>> stop) {
  for (;;) {
    const std::optional<bool> message = stop->receive_for(kStepInterval);
    if (!message && !stop->closed()) {
      run_early_recognition(state);
      continue;
    }
    if (message && !*message) {
      state.recording.reset();
      return state;
    }
    // Cancelled, or the handle is gone.
    state.recognizer->return_segment_vad(std::move(*state.detector));
    return std::nullopt;
  }
}

}  // namespace

void run_early_recognition(EarlyState& state) {
  const std::size_t window = state.detector->window_size();
  const std::size_t have = state.samples.size();
  std::vector<std::int16_t> copied;
  if (!state.recording->copy_from(have, copied)) return;
  // Whole windows only; the rest is read again at the next step.
  const std::size_t take = copied.size() / window * window;
  // With a window of 512, 1300 copied samples give 1300 / 512 * 512 = 1024. `samples` grows by
  // 1024, so the next copy begins at the 276 left over.
  std::vector<float> fresh(take);
  // Maps -32768 to -1.0. finish compares these values with ==, so its `final_samples` must come
  // from the same conversion.
  for (std::size_t i = 0; i < take; ++i) fresh[i] = static_cast<float>(copied[i]) / 32768.0f;
  std::vector<chunking::SpeechSegment> segments;
  feed_windows(*state.detector, fresh, segments);
  state.samples.insert(state.samples.end(), fresh.begin(), fresh.end());
  for (const auto& s : segments) state.cutter.add_segment(s);
  // After an error the steps still collect samples and feed the detector but recognise nothing
  // more. `texts` would then have a gap, so finish gives no text.
  if (state.error) return;
  for (const chunking::RecognitionPiece& piece : state.cutter.take_ready_pieces()) {
    const auto text = state.recognizer->recognize_piece(
        std::span<const float>(state.samples).subspan(piece.start, piece.end - piece.start), kEarlySampleRate);
    if (!text) {
      state.error = text.error();
      return;
    }
    state.texts.push_back(*text);
  }
}

EarlyRecognition::EarlyRecognition(std::shared_ptr<Channel<bool>> stop, std::thread worker,
                                   std::future<std::optional<EarlyState>> result)
    : stop_(std::move(stop)), worker_(std::move(worker)), result_(std::move(result)) {}

EarlyRecognition::~EarlyRecognition() {
  if (!worker_.joinable()) return;
  // Either signal ends the worker's loop. The worker holds its state and the channel through
  // shared pointers, so it can outlive this handle.
  stop_->send(true);
  stop_->close();
  worker_.detach();
}

std::optional<EarlyText> EarlyRecognition::finish(std::span<const float> final_samples) {
  // join leaves the thread non-joinable, which turns a second call, and the destructor after a
  // finish, into a no-op.
  if (!worker_.joinable()) return std::nullopt;
  stop_->send(false);
  worker_.join();
  std::optional<EarlyState> ended;
  try {
    ended = result_.get();
  } catch (...) {  // the worker ended abnormally
    return std::nullopt;
  }
  if (!ended) return std::nullopt;
  EarlyState& state = *ended;
  // Declared after `ended`, so it is destroyed first and still finds the state.
  struct GiveBack {  // the detector goes home on every path from here
    EarlyState& s;
    ~GiveBack() {
      if (s.detector) s.recognizer->return_segment_vad(std::move(*s.detector));
    }
  } give_back{state};

  if (state.error) {
    log_fmt("先行認識に失敗したので、停止後にまとめて認識します: {}", *state.error);
    return std::nullopt;
  }
  const std::size_t early = state.samples.size();
  // The length test comes first: it keeps the index below and the later subspan(early) inside
  // `final_samples`.
  bool prefix = final_samples.size() >= early;
  for (std::size_t i = 0; prefix && i < early; ++i) prefix = state.samples[i] == final_samples[i];
  if (!prefix) {
    log_line("先行認識の標本が録音と一致しないので、停止後にまとめて認識します");
    return std::nullopt;
  }
  std::vector<chunking::SpeechSegment> segments;
  feed_windows(*state.detector, final_samples.subspan(early), segments);
  chunking::flush_vad(*state.detector, segments);
  for (const auto& s : segments) state.cutter.add_segment(s);

  std::string text;
  for (const std::string& t : state.texts) text += t;
  // Piece bounds count from the recording's first sample, here as in the early pieces, so they
  // index the whole of `final_samples`. These texts follow the early ones in order.
  for (const chunking::RecognitionPiece& piece : state.cutter.split_at_cut_points(final_samples.size())) {
    const auto piece_text = state.recognizer->recognize_piece(
        final_samples.subspan(piece.start, piece.end - piece.start), kEarlySampleRate);
    if (!piece_text) {
      log_fmt("残りの区間の認識に失敗したので、停止後にまとめて認識します: {}", piece_text.error());
      return std::nullopt;
    }
    text += *piece_text;
  }
  return EarlyText{std::move(text), state.texts.size()};
}

std::unique_ptr<EarlyRecognition> start_early_recognition(std::shared_ptr<PieceRecognizer> recognizer,
                                                          std::shared_ptr<audio::RecordingStore> recording) {
  std::optional<chunking::VoiceDetector> detector = recognizer->take_segment_vad();
  if (!detector) return nullptr;
  detector->reset();
  detector->clear();
  auto stop = std::make_shared<Channel<bool>>();
  std::promise<std::optional<EarlyState>> promise;
  auto result = promise.get_future();
  EarlyState state;
  state.recognizer = recognizer;
  state.detector = std::move(detector);
  state.recording = std::move(recording);
  // The state moves into the thread only once it has started; until then a
  // failure to start leaves it here.
  auto shared_state = std::make_shared<EarlyState>(std::move(state));
  try {
    // An exception leaving a thread function would end the process; stored in the promise, it is
    // rethrown by get() in finish.
    std::thread worker([shared_state, stop, promise = std::move(promise)]() mutable {
      try {
        promise.set_value(early_recognition_thread(std::move(*shared_state), stop));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return std::make_unique<EarlyRecognition>(stop, std::move(worker), std::move(result));
  } catch (const std::system_error&) {
    recognizer->return_segment_vad(std::move(*shared_state->detector));
    return nullptr;
  }
}

}  // namespace parlowen::early_recognition

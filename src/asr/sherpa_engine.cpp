// sherpa-onnx offline recognisers; see sherpa_engine.h.
#include "asr/sherpa_engine.h"

#include <cstring>
#include <exception>

#include "chunking/sherpa_vad_api.h"

namespace parlowen::asr {
namespace {

// Puts sherpa-onnx's offline recognisers behind the OfflineEngine and OfflineDecoder seam. Both
// engine loads build a RecognizerConfig and pass one half of it to load, which checks the library
// version, creates the recogniser and hands it to a SherpaDecoder. Each decode makes its own
// stream on that shared recogniser, which is what lets several threads decode at once. Null
// handles and standard exceptions from the library both become an AsrError.
struct DestroyRecognizer {
  void operator()(const SherpaOnnxOfflineRecognizer* p) const noexcept { SherpaOnnxDestroyOfflineRecognizer(p); }
};
struct DestroyStream {
  void operator()(const SherpaOnnxOfflineStream* p) const noexcept { SherpaOnnxDestroyOfflineStream(p); }
};
struct DestroyResult {
  void operator()(const SherpaOnnxOfflineRecognizerResult* p) const noexcept {
    SherpaOnnxDestroyOfflineRecognizerResult(p);
  }
};
using RecognizerHandle = std::unique_ptr<const SherpaOnnxOfflineRecognizer, DestroyRecognizer>;
using StreamHandle = std::unique_ptr<const SherpaOnnxOfflineStream, DestroyStream>;
using ResultHandle = std::unique_ptr<const SherpaOnnxOfflineRecognizerResult, DestroyResult>;

class SherpaDecoder final : public OfflineDecoder {
 public:
  SherpaDecoder(RecognizerHandle handle, bool takes_hotwords)
      : handle_(std::move(handle)), takes_hotwords_(takes_hotwords) {}

  std::expected<std::string, AsrError> decode(std::span<const float> samples, std::uint32_t sample_rate,
                                              std::string_view hotwords) const override {
    const AsrError no_result{AsrError::Kind::RecognizeFailed, kNoResultText};
    // An empty span may have a null data pointer, so the library gets this valid address together
    // with a length of 0.
    static constexpr float kNoSamples[1] = {0.0f};
    if (sample_rate == 0) return std::unexpected(no_result);  // nothing to resample from
    try {
      // Declared before the result, so the stream is destroyed after it on every way out.
      StreamHandle stream;
      // An owned string also gives the library the terminating NUL that a string_view lacks. When
      // no line survives the filter, decoding goes on without hotwords.
      const std::string lines = takes_hotwords_ ? sanitize_hotwords(hotwords) : std::string();
      // Only the transducer may get a hotwords stream: on SenseVoice the
      // library ends the process.
      if (lines.empty())
        stream.reset(SherpaOnnxCreateOfflineStream(handle_.get()));
      else
        stream.reset(SherpaOnnxCreateOfflineStreamWithHotwords(handle_.get(), lines.c_str()));
      if (!stream) return std::unexpected(no_result);
      SherpaOnnxAcceptWaveformOffline(stream.get(), static_cast<int32_t>(sample_rate),
                                      samples.empty() ? kNoSamples : samples.data(),
                                      static_cast<int32_t>(samples.size()));
      SherpaOnnxDecodeOfflineStream(handle_.get(), stream.get());
      // The result struct's text is the JSON's "text" unescaped; reading it
      // directly also survives control characters the JSON leaves raw.
      const ResultHandle result(SherpaOnnxGetOfflineStreamResult(stream.get()));
      // Only a missing result or a null text is an error; an empty text is returned as a success.
      if (!result || !result->text) return std::unexpected(no_result);
      // Copied out here because the result handle frees the library's text on return.
      return std::string(result->text);
    } catch (const std::exception&) {  // ONNX Runtime errors come through the C API
      return std::unexpected(no_result);
    }
  }

 private:
  RecognizerHandle handle_;  // never null
  bool takes_hotwords_;
};

std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> load(const SherpaOnnxOfflineRecognizerConfig& config,
                                                                     const std::string& path, bool takes_hotwords) {
  // Must come before the config reaches the library: the struct layouts fit one release only, and
  // another version would read the members at wrong offsets.
  if (auto version = chunking::sherpa_version_error())
    return std::unexpected(AsrError{AsrError::Kind::LoadFailed, *version});
  // Stays null both when creation returns NULL and when it throws, so the one check below covers
  // both failures.
  RecognizerHandle handle;
  try {
    handle.reset(SherpaOnnxCreateOfflineRecognizer(&config));
  } catch (const std::exception&) {  // a corrupt model file throws through the C API
  }
  if (!handle) return std::unexpected(AsrError{AsrError::Kind::LoadFailed, path});
  return std::make_shared<const SherpaDecoder>(std::move(handle), takes_hotwords);
}

class SherpaEngine final : public OfflineEngine {
 public:
  std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> load_main(
      const model_files::ModelPaths& paths) override {
    // The config holds the strings its C pointers refer to, so it has to live until load returns.
    const RecognizerConfig config(paths);
    return load(config.main, config.main_model, false);
  }
  std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> load_supplement(
      const model_files::ModelPaths& paths) override {
    const RecognizerConfig config(paths);
    // Only the encoder's path is passed for the error text, so a failure in the decoder, joiner or
    // tokens file is reported under it as well.
    return load(config.supplement, config.encoder, true);
  }
};

}  // namespace

std::shared_ptr<OfflineEngine> make_sherpa_engine() { return std::make_shared<SherpaEngine>(); }

// The strings are filled first because the C structs below keep bare pointers into them. Those
// pointers hold only while this object lives and its strings stay unchanged.
RecognizerConfig::RecognizerConfig(const model_files::ModelPaths& paths)
    : main_model(paths.main_model.string()),
      main_tokens(paths.main_tokens.string()),
      encoder(paths.supplement_encoder.string()),
      decoder(paths.supplement_decoder.string()),
      joiner(paths.supplement_joiner.string()),
      supplement_tokens(paths.supplement_tokens.string()) {
  // Zeroing the whole struct gives every member not set below the library's default, including
  // those of the model kinds not used here.
  std::memset(&main, 0, sizeof main);
  main.feat_config = {16000, 80};
  main.model_config.sense_voice.model = main_model.c_str();
  main.model_config.sense_voice.language = "ja";
  main.model_config.sense_voice.use_itn = 1;
  main.model_config.tokens = main_tokens.c_str();
  main.model_config.num_threads = 4;
  main.model_config.provider = "cpu";
  // decoding_method stays NULL: SenseVoice takes only the default greedy search.

  std::memset(&supplement, 0, sizeof supplement);
  supplement.feat_config = {16000, 80};
  supplement.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
  supplement.model_config.tokens = supplement_tokens.c_str();
  supplement.model_config.num_threads = 2;
  supplement.model_config.provider = "cpu";
  // The library applies hotwords only with this search method; greedy search would not use them.
  supplement.decoding_method = "modified_beam_search";
  supplement.max_active_paths = 4;
  // The bonus that matching hotword tokens get during the beam search.
  supplement.hotwords_score = 1.5f;
}

// Keeps only the lines made of ASCII letters with single spaces between them, and drops any other
// line whole instead of repairing it. For "G P T\nC 3\nA  I" only "G P T" is left: the second line
// has a digit, the third a double space.
std::string sanitize_hotwords(std::string_view hotwords) {
  std::string out;
  std::size_t begin = 0;
  // The bound is inclusive so that the piece after a last newline, or an empty input, gets one
  // pass as an empty line and is dropped; begin then becomes size + 1 and the loop ends.
  while (begin <= hotwords.size()) {
    std::size_t end = hotwords.find('\n', begin);
    if (end == std::string_view::npos) end = hotwords.size();
    const std::string_view line = hotwords.substr(begin, end - begin);
    bool ok = !line.empty() && line.front() != ' ' && line.back() != ' ';
    for (std::size_t i = 0; ok && i < line.size(); ++i) {
      const char c = line[i];
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // Reading i + 1 stays inside the line because a line ending in a space was already turned
      // down above.
      ok = letter || (c == ' ' && line[i + 1] != ' ');
    }
    if (ok) {
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    begin = end + 1;
  }
  return out;
}

}  // namespace parlowen::asr

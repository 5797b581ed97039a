#pragma once
// Our declarations of the offline-recognition part of sherpa-onnx's C API.
// The library ships no header; these match the layout of the pinned release
// 1.13.8 member for member. Every member must be present (the library reads
// the whole struct) even where the program only sets a few; zero or NULL
// means "library default". The static_asserts catch a wrong edit here; a
// different library version is refused at run time (sherpa_version_error).
//
// Calls that end the process inside the library (never make them): a hotwords
// stream on a recogniser that is not a transducer, a decoding method other
// than greedy search for SenseVoice, a model file of another kind than the
// config says. Creation and decoding can throw ONNX Runtime exceptions
// through the C API for corrupt files; catch them around every call.
// One recogniser may decode on several threads at once, each with its own
// stream.

#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};
struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};
struct SherpaOnnxOfflineDolphinModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};
struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineOmnilingualModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineMedAsrModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};
struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;  // non-zero: the library prints the parsed config to stderr
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrModelConfig medasr;
  SherpaOnnxOfflineFunAsrNanoModelConfig funasr_nano;
  SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3AsrModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Allocated and freed by the library; only this prefix is read (later
// releases append members).
struct SherpaOnnxOfflineRecognizerResult {
  const char* text;
  const float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  const char* lang;
  const char* emotion;
  const char* event;
};

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// NULL when the config does not validate (e.g. a missing file).
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* p);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* p);
// Transducer recognisers only; hotwords lines split by '\n'.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStreamWithHotwords(const SherpaOnnxOfflineRecognizer* p,
                                                                        const char* hotwords);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* p);
// Once per stream; other rates are resampled inside.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* s, int32_t sample_rate, const float* samples,
                                     int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* p, const SherpaOnnxOfflineStream* s);
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* s);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r);

}  // extern "C"

static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineWhisperModelConfig) == 48);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tdnn) == 88);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, num_threads) == 104);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, provider) == 112);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, sense_voice) == 152);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, moonshine) == 176);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, canary) == 248);
static_assert(sizeof(SherpaOnnxOfflineFunAsrNanoModelConfig) == 88);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, funasr_nano) == 312);
static_assert(sizeof(SherpaOnnxOfflineQwen3AsrModelConfig) == 64);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, qwen3_asr) == 408);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, max_active_paths) == 536);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, json) == 40);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, event) == 64);

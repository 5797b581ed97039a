// Forwarders of the declarations in sherpa_asr_api.h to the library loaded on
// first use (chunking/sherpa_library.h).
#include "asr/sherpa_asr_api.h"

#include "chunking/sherpa_library.h"

// Defines the C functions the header declares, each passing its arguments unchanged through
// SHERPA_FORWARD to the library's function of the same name. The definitions get their C linkage
// from the header's extern "C" block, so the include must stay and the signatures must match it.
// No function here has a try block, so callers catch what the library throws.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config) {
  return SHERPA_FORWARD(SherpaOnnxCreateOfflineRecognizer, config);
}
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* p) {
  SHERPA_FORWARD(SherpaOnnxDestroyOfflineRecognizer, p);
}
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* p) {
  return SHERPA_FORWARD(SherpaOnnxCreateOfflineStream, p);
}
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStreamWithHotwords(const SherpaOnnxOfflineRecognizer* p,
                                                                        const char* hotwords) {
  return SHERPA_FORWARD(SherpaOnnxCreateOfflineStreamWithHotwords, p, hotwords);
}
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* p) {
  SHERPA_FORWARD(SherpaOnnxDestroyOfflineStream, p);
}
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* s, int32_t sample_rate, const float* samples,
                                     int32_t n) {
  SHERPA_FORWARD(SherpaOnnxAcceptWaveformOffline, s, sample_rate, samples, n);
}
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* p, const SherpaOnnxOfflineStream* s) {
  SHERPA_FORWARD(SherpaOnnxDecodeOfflineStream, p, s);
}
// The result belongs to the caller, who gives it back through
// SherpaOnnxDestroyOfflineRecognizerResult; its text must be copied before that.
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* s) {
  return SHERPA_FORWARD(SherpaOnnxGetOfflineStreamResult, s);
}
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r) {
  SHERPA_FORWARD(SherpaOnnxDestroyOfflineRecognizerResult, r);
}

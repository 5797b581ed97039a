// Forwarders of the declarations in sherpa_vad_api.h to the library loaded on
// first use (sherpa_library.h).
#include "chunking/sherpa_vad_api.h"

#include "chunking/sherpa_library.h"

// Gives the declared C functions bodies that hand their arguments unchanged to the library's
// functions of the same names. Each forwarder looks up its symbol on its first call and keeps the
// result, even a null one, so a failed lookup is not retried. The lookup goes through the
// library's own handle, which is why the equal names do not make a forwarder call itself.
const char* SherpaOnnxGetVersionStr() { return SHERPA_FORWARD(SherpaOnnxGetVersionStr); }

const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig* config,
                                                                            float buffer_size_in_seconds) {
  // Nothing is caught here: an exception from the library passes on to VoiceDetector::create,
  // which handles it.
  return SHERPA_FORWARD(SherpaOnnxCreateVoiceActivityDetector, config, buffer_size_in_seconds);
}
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* p) {
  SHERPA_FORWARD(SherpaOnnxDestroyVoiceActivityDetector, p);
}
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* p, const float* samples,
                                                   int32_t n) {
  SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorAcceptWaveform, p, samples, n);
}
int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* p) {
  // The fallback of 0 reads as "a segment is queued", and drain_segments loops until the answer is
  // nonzero, so this must be called only with a detector that was really created.
  return SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorEmpty, p);
}
int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector* p) {
  return SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorDetected, p);
}
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* p) {
  SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorPop, p);
}
void SherpaOnnxVoiceActivityDetectorClear(const SherpaOnnxVoiceActivityDetector* p) {
  SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorClear, p);
}
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* p) {
  return SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorFront, p);
}
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* p) {
  SHERPA_FORWARD(SherpaOnnxDestroySpeechSegment, p);
}
void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector* p) {
  SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorReset, p);
}
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* p) {
  SHERPA_FORWARD(SherpaOnnxVoiceActivityDetectorFlush, p);
}

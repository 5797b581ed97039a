// Proves our declarations of the recogniser config against the loaded
// library: every member gets a distinct marker, the library prints how it
// parsed the struct (debug = 1), and each marker must come back under its own
// name. A member declared at the wrong offset shows up under another name or
// not at all. Runs in a child: a misread struct can crash the library.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "asr/sherpa_asr_api.h"
#include "asr/sherpa_engine.h"
#include "chunking/sherpa_vad_api.h"

namespace parlowen::asr {
namespace {

// Runs `create` with stderr sent to a temporary file and returns what it wrote.
template <typename Create>
std::string captured_stderr(Create create) {
  // An unnamed file that the system removes when it is closed, so nothing is left behind.
  std::FILE* tmp = std::tmpfile();
  // Empties the buffer before the switch, so text written earlier goes to the real stderr and not
  // into the capture.
  std::fflush(stderr);
  // The switch is made on descriptor 2 itself and not on a C++ stream, so it also catches what the
  // library writes through a stream of its own. The saved copy is what restores the old target
  // afterwards.
  const int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  create();
  // Must come before descriptor 2 is put back, or output still buffered would miss the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // Descriptor 2 was a duplicate of this file's descriptor and shared its offset, which now stands
  // at the end of the output; reading has to start from the beginning again.
  std::rewind(tmp);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Exits 0 when every expected text is in the library's report, else prints
// the missing ones and exits 1.
[[noreturn]] void check_report(const std::string& report, const std::vector<std::string>& expected) {
  // Goes through the whole list before exiting, so one run names every misplaced member instead of
  // only the first.
  int missing = 0;
  for (const std::string& e : expected) {
    if (report.find(e) == std::string::npos) {
      std::fprintf(stderr, "missing: %s\n", e.c_str());
      ++missing;
    }
  }
  if (missing) std::fprintf(stderr, "library report:\n%s\n", report.c_str());
  // Has to exit and not return: EXPECT_EXIT counts a statement that returns as a failure, and the
  // status is how the child tells its parent the result.
  std::exit(missing == 0 ? 0 : 1);
}

void probe_recognizer_layout() {
  SherpaOnnxOfflineRecognizerConfig c;
  // Zeroes every member first, so one that gets no marker below reads as null or 0 and not as
  // stray memory.
  std::memset(&c, 0, sizeof c);
  // The numbers differ from one another, so a value that lands under a neighbour's name is
  // noticed. The fractions used below, such as 0.375 and 2.25, are exact in binary and print just
  // as written.
  c.feat_config = {22050, 40};
  auto& m = c.model_config;
  m.transducer = {"T_ENC", "T_DEC", "T_JOIN"};
  m.paraformer.model = "PARA";
  m.nemo_ctc.model = "NEMO";
  m.whisper = {"W_ENC", "W_DEC", "W_LANG", "W_TASK", 11, 1, 1};
  m.tdnn.model = "TDNN";
  m.tokens = "TOKENS";
  m.num_threads = 3;
  // Without this the library would not print the configuration, and every expected text would be
  // missing.
  m.debug = 1;
  m.provider = "PROV";
  m.model_type = "MTYPE";
  m.modeling_unit = "MUNIT";
  m.bpe_vocab = "BPE";
  m.telespeech_ctc = "TELE";
  m.sense_voice = {"SV_MODEL", "SV_LANG", 1};
  m.moonshine = {"M_PRE", "M_ENC", "M_UNC", "M_CAC", "M_MER"};
  m.fire_red_asr = {"FR_ENC", "FR_DEC"};
  m.dolphin.model = "DOLPHIN";
  m.zipformer_ctc.model = "ZCTC";
  m.canary = {"C_ENC", "C_DEC", "C_SRC", "C_TGT", 1};
  m.wenet_ctc.model = "WENET";
  m.omnilingual.model = "OMNI";
  m.medasr.model = "MED";
  m.funasr_nano = {"F_ADA", "F_LLM", "F_EMB", "F_TOK", "F_SYS", "F_USR", 17, 0.25f, 0.5f, 19, "F_LANG", 1, "F_HOT"};
  m.fire_red_asr_ctc.model = "FRCTC";
  m.qwen3_asr = {"Q_CONV", "Q_ENC", "Q_DEC", "Q_TOK", 23, 29, 0.125f, 0.75f, 31, "Q_HOT"};
  m.cohere_transcribe = {"CO_ENC", "CO_DEC", "CO_LANG", 1, 1};
  c.lm_config = {"LM", 0.375f};
  c.decoding_method = "modified_beam_search";
  c.max_active_paths = 7;
  c.hotwords_file = "HWFILE";
  c.hotwords_score = 2.25f;
  c.rule_fsts = "RFSTS";
  c.rule_fars = "RFARS";
  c.blank_penalty = 0.625f;
  // HR_DIR is not looked for in the report; the lexicon and the rule text that follow it are, and
  // they would shift if it were declared wrongly.
  c.hr = {"HR_DIR", "HR_LEX", "HR_FSTS"};

  // The markers name no real files, so no usable recogniser is expected; only the configuration
  // printed during creation matters.
  const std::string report = captured_stderr([&] { SherpaOnnxDestroyOfflineRecognizer(SherpaOnnxCreateOfflineRecognizer(&c)); });
  // Each text joins neighbouring members, often with the name of their struct, so a value must
  // show up in the right struct as well as under the right name. The language-model line leaves
  // its bracket open, so members printed after the scale do not matter.
  check_report(report, {
      "sampling_rate=22050, feature_dim=40",
      "encoder_filename=\"T_ENC\", decoder_filename=\"T_DEC\", joiner_filename=\"T_JOIN\"",
      "OfflineParaformerModelConfig(model=\"PARA\")",
      "OfflineNemoEncDecCtcModelConfig(model=\"NEMO\")",
      "encoder=\"W_ENC\", decoder=\"W_DEC\", language=\"W_LANG\", task=\"W_TASK\", tail_paddings=11, "
      "enable_token_timestamps=True, enable_segment_timestamps=True",
      "OfflineTdnnModelConfig(model=\"TDNN\")",
      "OfflineZipformerCtcModelConfig(model=\"ZCTC\")",
      "OfflineWenetCtcModelConfig(model=\"WENET\")",
      "OfflineSenseVoiceModelConfig(model=\"SV_MODEL\", language=\"SV_LANG\", use_itn=True)",
      "preprocessor=\"M_PRE\", encoder=\"M_ENC\", uncached_decoder=\"M_UNC\", cached_decoder=\"M_CAC\", "
      "merged_decoder=\"M_MER\"",
      "OfflineFireRedAsrModelConfig(encoder=\"FR_ENC\", decoder=\"FR_DEC\")",
      "OfflineDolphinModelConfig(model=\"DOLPHIN\")",
      "encoder=\"C_ENC\", decoder=\"C_DEC\", src_lang=\"C_SRC\", tgt_lang=\"C_TGT\", use_pnc=True",
      "encoder=\"CO_ENC\", decoder=\"CO_DEC\", language=\"CO_LANG\", use_punct=True, use_itn=True",
      "OfflineOmnilingualAsrCtcModelConfig(model=\"OMNI\")",
      "encoder_adaptor=\"F_ADA\", llm=\"F_LLM\", embedding=\"F_EMB\", tokenizer=\"F_TOK\", system_prompt=\"F_SYS\", "
      "user_prompt=\"F_USR\", max_new_tokens=17, temperature=0.25, top_p=0.5, seed=19, language=\"F_LANG\", itn=True, "
      "hotwords=\"F_HOT\"",
      "OfflineMedAsrCtcModelConfig(model=\"MED\")",
      "OfflineFireRedAsrCtcModelConfig(model=\"FRCTC\")",
      "conv_frontend=\"Q_CONV\", encoder=\"Q_ENC\", decoder=\"Q_DEC\", tokenizer=\"Q_TOK\", hotwords=\"Q_HOT\", "
      "max_total_len=23, max_new_tokens=29, temperature=0.125, top_p=0.75, seed=31",
      "telespeech_ctc=\"TELE\", tokens=\"TOKENS\", num_threads=3, debug=True, provider=\"PROV\", model_type=\"MTYPE\", "
      "modeling_unit=\"MUNIT\", bpe_vocab=\"BPE\"",
      "OfflineLMConfig(model=\"LM\", scale=0.375",
      "decoding_method=\"modified_beam_search\", max_active_paths=7, hotwords_file=\"HWFILE\", hotwords_score=2.25, "
      "blank_penalty=0.625, rule_fsts=\"RFSTS\", rule_fars=\"RFARS\", hr=HomophoneReplacerConfig(lexicon=\"HR_LEX\", "
      "rule_fsts=\"HR_FSTS\")",
  });
}

// The program's own two configs, as the library reads them.
void probe_program_configs() {
  // The folder need not exist: the paths built from it are only compared as text.
  const RecognizerConfig config(model_files::model_file_paths("/absent"));
  // Copies, so that debug can be switched on without changing the program's own settings. They
  // copy the string pointers and not the text, so `config` has to stay alive until both
  // recognisers have been created.
  SherpaOnnxOfflineRecognizerConfig main = config.main, supplement = config.supplement;
  main.model_config.debug = supplement.model_config.debug = 1;
  // Both configurations go into one report. They stay distinguishable by their model paths and by
  // the thread counts, 4 for the main one and 2 for the supplement.
  const std::string report = captured_stderr([&] {
    SherpaOnnxDestroyOfflineRecognizer(SherpaOnnxCreateOfflineRecognizer(&main));
    SherpaOnnxDestroyOfflineRecognizer(SherpaOnnxCreateOfflineRecognizer(&supplement));
  });
  check_report(report, {
      "OfflineSenseVoiceModelConfig(model=\"/absent/models/asr/model.int8.onnx\", language=\"ja\", use_itn=True)",
      "tokens=\"/absent/models/asr/tokens.txt\", num_threads=4, debug=True, provider=\"cpu\"",
      "decoding_method=\"greedy_search\"",
      "encoder_filename=\"/absent/models/asr-reazonspeech/encoder-epoch-99-avg-1.int8.onnx\", "
      "decoder_filename=\"/absent/models/asr-reazonspeech/decoder-epoch-99-avg-1.int8.onnx\", "
      "joiner_filename=\"/absent/models/asr-reazonspeech/joiner-epoch-99-avg-1.int8.onnx\"",
      "tokens=\"/absent/models/asr-reazonspeech/tokens.txt\", num_threads=2, debug=True, provider=\"cpu\"",
      "decoding_method=\"modified_beam_search\", max_active_paths=4, hotwords_file=\"\", hotwords_score=1.5",
  });
}

TEST(SherpaAbiDeathTest, RecognizerConfigMembersReachTheLibraryUnderTheirNames) {
  // The probe runs in a child process, so a crash there ends as a failure of this test and not of
  // the whole run. The empty pattern accepts any stderr output, leaving the exit status to decide.
  // GoogleTest runs suites whose names end in DeathTest before the others.
  EXPECT_EXIT(probe_recognizer_layout(), ::testing::ExitedWithCode(0), "");
}

TEST(SherpaAbiDeathTest, ProgramConfigsAreReadAsIntended) {
  EXPECT_EXIT(probe_program_configs(), ::testing::ExitedWithCode(0), "");
}

TEST(SherpaAbi, LoadedLibraryIsThePinnedRelease) {
  // The layout checks above hold for the library that is loaded, so its version is pinned exactly;
  // another release could arrange the structs differently.
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.8");
  EXPECT_EQ(chunking::sherpa_version_error(), std::nullopt);
  EXPECT_EQ(chunking::sherpa_version_error("2.0.3"), "sherpa-onnx のバージョンが違います（期待 1.13.8 / 実際 2.0.3）");
  // A null version is reported as a mismatch with an empty actual value instead of being read as a
  // string.
  EXPECT_EQ(chunking::sherpa_version_error(nullptr), "sherpa-onnx のバージョンが違います（期待 1.13.8 / 実際 ）");
}

}  // namespace
}  // namespace parlowen::asr

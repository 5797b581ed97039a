// The program's speech hooks pass the dictionary's terms and the recogniser's
// early recognition through.

#include "controller/speech_hooks.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auto_stop/auto_stop.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_recording_store.h"
#include "fakes/fake_speech_recognizer.h"
#include "fakes/fake_term_source.h"

namespace parlowen::controller {
namespace {

// The hooks are built over a fake recogniser and a fake term source, and the test checks what
// reaches the recogniser and how often the terms are read.
TEST(SpeechHooks, HintsFollowTheDictionarySettingAndNoEarlyRecognitionIsNoHandle) {
  auto recognizer = std::make_shared<parlowen::testing::FakeSpeechRecognizer>();
  auto terms = std::make_shared<parlowen::testing::FakeTermSource>();
  // With the setting on, the entry marked true arrives spelt out letter by letter, and the one
  // marked false is left out.
  terms->result = std::vector<asr::TermEntry>{{"GitHub", true}, {"Slack", false}};
  const auto hooks = make_speech_hooks(recognizer, std::make_shared<auto_stop::SilenceWatcher>(model_files::ModelPaths{}),
                                       terms, std::make_shared<parlowen::testing::FakeClock>());

  hooks->update_term_hints(true);
  hooks->update_term_hints(false);
  EXPECT_EQ(recognizer->term_hints, (std::vector<std::string>{"G i t H u b", ""}));
  EXPECT_EQ(terms->calls, 1) << "the dictionary is not read while it is off";

  EXPECT_EQ(hooks->start_early_recognition(std::make_shared<parlowen::testing::TestRecordingStore>()), nullptr);
  // The null handle above came from asking the recogniser, not from skipping it.
  EXPECT_EQ(recognizer->early_starts, 1);
}

}  // namespace
}  // namespace parlowen::controller

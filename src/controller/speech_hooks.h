#pragma once
// The program's SpeechHooks: auto stop on the shared silence watcher, term
// hints from the dictionary for the recogniser, and the recogniser's
// recognition while speaking.

#include <memory>

#include "asr/speech_recognizer.h"
#include "asr/term_hints.h"
#include "common/clock.h"
#include "controller/effect_seams.h"

namespace parlowen::auto_stop {
class SilenceWatcher;
}

namespace parlowen::controller {

// Throws std::invalid_argument when a part is missing. The auto-stop body
// sleeps on `clock`.
[[nodiscard]] std::shared_ptr<SpeechHooks> make_speech_hooks(std::shared_ptr<asr::SpeechRecognizer> recognizer,
                                                             std::shared_ptr<auto_stop::SilenceWatcher> watcher,
                                                             std::shared_ptr<asr::TermSource> terms,
                                                             std::shared_ptr<Clock> clock);

}  // namespace parlowen::controller

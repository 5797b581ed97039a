#pragma once
// The paste job of one dictation and the re-paste of the latest result.
//
// The paste job takes the prepared text of its recording, pastes it into the
// window that was in front when the recording stopped, writes the outcome to
// the history, plays the done cue, shows a notice when the text was held
// back, reports to the controller, remembers the dictation for a re-paste and
// starts the watch of the pasted field. The re-paste pastes the newest
// history entry again into the window it was meant for.
//
// Threads: the paste job runs on its own worker thread, one at a time (the
// transition starts the next paste only after this one reported); it takes
// the state lock briefly and the dispatch lock only around the notice and
// the watch start. The re-paste runs on a command's blocking job or the tray
// handler and holds the dispatch lock throughout.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "controller/prompt_host.h"
#include "controller/dictation_stores.h"
#include "controller/effect_seams.h"
#include "history/records.h"
#include "paste/paste.h"
#include "paste/paste_backend.h"

namespace parlowen::controller {

class Controller;

// The paste sequences the jobs run. Both block the calling thread.
class PasteSequences {
 public:
  virtual ~PasteSequences() = default;
  [[nodiscard]] virtual paste::PasteResult paste(std::optional<WindowHandle> target, std::string_view text) = 0;
  [[nodiscard]] virtual paste::PasteResult repaste(WindowHandle window, std::string_view text) = 0;
};

// paste_with_clipboard and repaste_with_clipboard over `backend`.
[[nodiscard]] std::shared_ptr<PasteSequences> make_paste_sequences(std::shared_ptr<paste::PasteBackend> backend);

// What a re-paste answers.
enum class PasteOutcome : std::uint8_t { Pasted, WindowGone, Failed, NotAccepted };

// "pasted", "window-gone", "failed", "not-accepted".
[[nodiscard]] std::string_view paste_outcome_text(PasteOutcome outcome) noexcept;

// Plays the done cue after a successful paste unless a new recording already
// captures and writes `outcome` to `row` when `write` is set and an outcome
// is given. Failures are logged. The caller tells the home screen.
void record_paste_outcome(Controller& c, DictationStores& stores, bool write, std::int64_t row,
                          const paste::PasteResult& result, std::optional<history::Outcome> outcome);

class DictationPasteJob final : public PasteJob {
 public:
  // Throws std::invalid_argument when a seam is missing. The watch of the
  // pasted field starts through the controller's prompt host.
  DictationPasteJob(std::shared_ptr<PasteSequences> sequences, std::shared_ptr<DictationStores> stores);

  void paste_job_thread(std::shared_ptr<Controller> controller, RecordingId id) override;

  // The job's steps, on the calling thread. A fault before the job was
  // reported is logged and reported as PasteFailed with its notice. Must not
  // be called with a controller lock held.
  void run_paste_job(Controller& c, RecordingId id);

  // Pastes the latest result again. Takes the dispatch lock; must not be
  // called with a controller lock held.
  [[nodiscard]] PasteOutcome repaste_latest_result(Controller& c);

 private:
  // `reported` turns true just before the job's report goes to the controller.
  void paste_steps(Controller& c, RecordingId id, bool& reported);

  const std::shared_ptr<PasteSequences> sequences_;
  const std::shared_ptr<DictationStores> stores_;
};

}  // namespace parlowen::controller

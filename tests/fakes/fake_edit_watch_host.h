#pragma once
// An edit-watch host that records what the watch reported, each line with the
// time (on a FakeClock, counted from the host's creation) it came at:
// "4200 found 東京→東都", "4500 missed ...", "120000 finished TimeLimit".
// The watch is cancelled, or edit prompts switched off, from a given moment.

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "edit_watch/edit_watch.h"

namespace parlowen::testing {

class FakeEditWatchHost final : public edit_watch::EditWatchHost {
 public:
  explicit FakeEditWatchHost(const Clock& clock) : clock_(clock), start_(clock.now()) {}

  std::optional<Millis> cancel_at;   // watch_cancelled answers true from then on
  std::optional<Millis> disable_at;  // prompts_allowed answers false from then on
  std::vector<std::string> events;

  bool watch_cancelled() override { return cancel_at && elapsed() >= *cancel_at; }
  bool prompts_allowed() override { return !(disable_at && elapsed() >= *disable_at); }
  void pair_found(edit_watch::CorrectionPair pair) override { record("found " + pair.before + "→" + pair.after); }
  void pair_missed(edit_watch::CorrectionPair pair) override { record("missed " + pair.before + "→" + pair.after); }
  void watch_finished(edit_watch::WatchEndReason reason) override {
    record("finished " + std::string(edit_watch::reason_name(reason)));
  }

 private:
  Millis elapsed() const { return std::chrono::duration_cast<Millis>(clock_.now() - start_); }
  void record(const std::string& what) { events.push_back(std::to_string(elapsed().count()) + " " + what); }

  const Clock& clock_;
  const SteadyTime start_;
};

}  // namespace parlowen::testing

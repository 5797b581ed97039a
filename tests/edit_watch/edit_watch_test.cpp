// The edit watch on a virtual clock: a scripted field, a recording host, and
// the whole 120 s of a watch run in an instant.
#include "edit_watch/edit_watch.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_edit_watch_host.h"
#include "fakes/fake_field_reader.h"

namespace parlowen::edit_watch {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr WindowHandle kTarget = 0x1400007;

// From at_ms on the virtual clock the field shows this text, until the next Change takes over.
struct Change {
  int at_ms;
  // A failure lasts until the next Change as well. With failures from 1000, a good text at 1400
  // and failures again from 1600, the polls at 1200, 1800, 2100 and 2400 fail and the one at 1500
  // succeeds, so the third failure in a row comes at 2400.
  std::optional<std::string> text;  // nullopt: reading the field fails
};

struct Scenario {
  const char* name;
  std::string pasted;
  std::vector<Change> field;
  // Each entry starts with the virtual time in milliseconds at which the host was told, so these
  // strings pin the timing as well as the order.
  std::vector<std::string> want_events;
  // Both times default to nullopt so that most rows can leave them out. They are filled by
  // position, so a row that only disables must write std::nullopt here first. The rows use 3050,
  // which lies between the polls at 3000 and 3300, and the effect is expected at 3300.
  std::optional<int> cancel_at_ms = std::nullopt;
  std::optional<int> disable_at_ms = std::nullopt;
};

// Runs one watch to its end and answers what the host saw.
struct WatchRun {
  // The whole script is loaded before the watch starts, because run() returns only when the watch
  // has ended and leaves no moment to change the field in between. The members below are already
  // built when this body runs.
  explicit WatchRun(const Scenario& s) {
    for (const Change& c : s.field) reader.show(milliseconds(c.at_ms), c.text);
    if (s.cancel_at_ms) host.cancel_at = milliseconds(*s.cancel_at_ms);
    if (s.disable_at_ms) host.disable_at = milliseconds(*s.disable_at_ms);
  }
  WatchEndReason run(const std::string& pasted) {
    // The callback answers true for every pair, so no expected event depends on a pair being
    // refused. The state is local and serves a single watch.
    WatchState state = make_watch_state(pasted, kTarget, [](const CorrectionPair&) { return true; });
    return watch_pasted_field(state, reader, *clock, host);
  }

  // The fake clock must be declared first: members are initialised in declaration order, and the
  // watch clock, the reader and the host are all built from it. Sharing one clock keeps the
  // script, the sleeps and the recorded event times on the same timeline.
  std::shared_ptr<parlowen::testing::FakeClock> fake = std::make_shared<parlowen::testing::FakeClock>();
  std::unique_ptr<WatchClock> clock = make_watch_clock(fake);
  parlowen::testing::FakeFieldReader reader{*fake};
  parlowen::testing::FakeEditWatchHost host{*fake};
};

// Polls come every 300 ms once the pasted text is found. An edit becomes the
// candidate at the first poll that sees it, is committed three polls later,
// and its pair is reported after seven more unchanged polls.
TEST(EditWatch, TurnsSettledEditsIntoPairs) {
  // The memo has other text on both sides of the pasted words, so the watch must find its range
  // inside a larger field. In the first row the edit at 1000 is seen by the poll at 1200,
  // committed at 2100 and reported at 4200.
  const std::string memo = "メモ：今日は東京に行く。以上";
  const Scenario scenarios[] = {
      {"one correction, reported ten polls after it was seen",
       "今日は東京に行く",
       {{0, memo}, {1000, "メモ：今日は東都に行く。以上"}},
       {"4200 found 東京→東都", "120000 finished TimeLimit"}},
      {"three corrections, then enough; the pending fourth is dropped",
       "東京、大阪、京都、奈良",
       {{0, "東京、大阪、京都、奈良"},
        {1000, "東都、大阪、京都、奈良"},
        {5000, "東都、大坂、京都、奈良"},
        {9000, "東都、大坂、京府、奈良"},
        {10000, "東都、大坂、京府、奈郎"}},  // commits at 11.1 s and reports the third
       {"4200 found 東京→東都", "8100 found 大阪→大坂", "11100 found 京都→京府", "11400 finished Enough"}},
      {"the third pair at the limit: no fourth is reported past it",
       "東京、大阪、京都、奈良",
       {{0, "東京、大阪、京都、奈良"},
        {105000, "東都、大阪、京都、奈良"},
        {109000, "東都、大坂、京都、奈良"},
        {116500, "東都、大坂、京府、奈良"},
        {118800, "東都、大坂、京府、奈郎"}},  // commits at 119.7 s; 奈良→奈郎 is pending at 120 s
       {"108000 found 東京→東都", "112200 found 大阪→大坂", "119700 found 京都→京府", "120000 finished Enough"}},
      {"a pair pending at the limit is still reported",
       "今日は東京に行く",
       {{0, memo}, {118000, "メモ：今日は東都に行く。以上"}},
       {"120000 found 東京→東都", "120000 finished TimeLimit"}},
      {"the same correction twice is reported once",
       "東京に行き、東京で会う",
       {{0, "東京に行き、東京で会う"}, {1000, "東都に行き、東京で会う"}, {5000, "東都に行き、東都で会う"}},
       {"4200 found 東京→東都", "120000 finished TimeLimit"}},
      {"a deletion, then typing at the same place, is one replacement",
       "明日は大阪で会議",
       {{0, "明日は大阪で会議"}, {1000, "明日はで会議"}, {5000, "明日は名古屋で会議"}},
       {"8100 found 大阪→名古屋", "120000 finished TimeLimit"}},
      {"a word deleted and typed back gives nothing",
       "明日は大阪で会議",
       {{0, "明日は大阪で会議"}, {1000, "明日はで会議"}, {5000, "明日は大阪で会議"}},
       {"120000 finished TimeLimit"}},
      {"a second edit of the same word extends the first",
       "東京に行く",
       {{0, "東京に行く"}, {1000, "東都に行く"}, {3000, "東北に行く"}},
       {"6000 found 東京→東北", "120000 finished TimeLimit"}},
      {"an edit elsewhere reports the pending pair at its commit",
       "東京に行き大阪で会う",
       {{0, "東京に行き大阪で会う"}, {1000, "東都に行き大阪で会う"}, {2500, "東都に行き名古屋で会う"}},
       {"3600 found 東京→東都", "5700 found 大阪→名古屋", "120000 finished TimeLimit"}},
      {"clearing the field reports the pending pair, then the range is lost",
       "今日は東京に行く",
       {{0, "今日は東京に行く"}, {1000, "今日は東都に行く"}, {3000, ""}},
       {"3000 found 東京→東都", "3300 finished RangeLost"}},
      {"the text around the range is gone",
       "今日は東京に行く",
       {{0, memo}, {1000, "全く別の文章"}},
       {"1200 finished RangeLost"}},
      {"three failed reads in a row; a good read in between resets the count",
       "今日は東京に行く",
       {{0, memo}, {1000, std::nullopt}, {1400, memo}, {1600, std::nullopt}},
       {"2400 finished Unreadable"}},
      {"cancelled during a sleep: the pending pair is missed",
       "今日は東京に行く",
       {{0, memo}, {1000, "メモ：今日は東都に行く。以上"}},
       {"3300 missed 東京→東都", "3300 finished Cancelled"},
       3050},
      {"edit prompts switched off: the pending pair is dropped",
       "今日は東京に行く",
       {{0, memo}, {1000, "メモ：今日は東都に行く。以上"}},
       {"3300 finished Disabled"},
       std::nullopt,
       3050},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A fresh run per row starts the clock at zero with no events left from the row before.
    WatchRun run(s);
    // The returned reason can be ignored here, since the last expected event already names it.
    run.run(s.pasted);
    EXPECT_THAT(run.host.events, ElementsAreArray(s.want_events));
  }
}

TEST(EditWatch, BacksOffWhileThePastedTextIsNotFound) {
  // The constructor reads only the field script and the two optional times, so the pasted text and
  // the expected events stay empty; the pasted text goes straight to run().
  WatchRun run(Scenario{"", "", {{0, "別の文章"}}, {}});
  EXPECT_EQ(run.run("今日は東京に行く"), WatchEndReason::TimeLimit);
  // With the gaps held at 3000, attempts fall at 7500, 10500 and so on up to 118500. The next
  // would be at 121500, so the final wait has to end early for the watch to finish at 120000.
  EXPECT_THAT(run.host.events, ElementsAre("120000 finished TimeLimit"));

  std::vector<milliseconds> gaps;
  for (std::size_t i = 1; i < run.reader.attach_times.size(); ++i)
    gaps.push_back(run.reader.attach_times[i] - run.reader.attach_times[i - 1]);
  // This must stop the test when it fails, because the lines below take front() and the first five
  // gaps. Five gaps also imply at least six attach times.
  ASSERT_GE(gaps.size(), 5u);
  EXPECT_EQ(run.reader.attach_times.front(), milliseconds(300));
  // The wait doubles after each miss and is then held at 3000 ms: attempts come at 300, 900, 2100,
  // 4500, 7500 and 10500.
  EXPECT_THAT(std::vector(gaps.begin(), gaps.begin() + 5),
              ElementsAre(milliseconds(600), milliseconds(1200), milliseconds(2400), milliseconds(3000),
                          milliseconds(3000)));
  // Sleeps are cut into slices of at most 300 ms, so a cancel is seen soon.
  for (milliseconds slept : run.fake->sleeps()) EXPECT_LE(slept, milliseconds(300));
}

// The field holds exactly the pasted text, so a watch that missed the password check would find
// its range and run on to the time limit.
TEST(EditWatch, NeverReadsAPasswordField) {
  for (bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "focused password field" : "field turned into a password field");
    WatchRun run(Scenario{"", "", {{0, "今日は東京に行く"}}, {}});
    // One flag sets both switches, so each pass tests a single way of meeting a password field.
    run.reader.focused_password = focused;
    run.reader.becomes_password = !focused;
    EXPECT_EQ(run.run("今日は東京に行く"), WatchEndReason::Password);
    EXPECT_THAT(run.host.events, ElementsAre("300 finished Password"));
    // Zero reads shows that the check comes before the text is fetched; ending with the right
    // reason after a read would still fail here.
    EXPECT_EQ(run.reader.reads, 0);
  }
}

}  // namespace
}  // namespace parlowen::edit_watch

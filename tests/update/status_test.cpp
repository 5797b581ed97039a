// The update status: its JSON form, the moves each operation allows, the
// re-check delays, and what publishing tells the page and the tray.

#include "update/status_ops.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_tray_refresher.h"
#include "support/test_dir.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;
using K = UpdateKind;
using R = InstallFailureReason;

// The samples give a version or a reason only to the kinds that carry one. Tests compare whole
// statuses, so a leftover version or reason shows up as a mismatch even when the kind is right.
const UpdateStatus kNotChecked{K::NotChecked, "", {}};
const UpdateStatus kChecking{K::Checking, "", {}};
const UpdateStatus kUpToDate{K::UpToDate, "", {}};
const UpdateStatus kCheckFailed{K::CheckFailed, "", {}};
const UpdateStatus kAvailable{K::Available, "1.4.0", {}};
const UpdateStatus kInstalling{K::Installing, "1.4.0", {}};
const UpdateStatus kInstallFailed{K::InstallFailed, "1.4.0", R::Verify};
// Tests that walk every starting status use this array. A status added above but not here would be
// skipped by them without any failure.
const UpdateStatus kAll[] = {kNotChecked, kChecking, kUpToDate, kCheckFailed, kAvailable, kInstalling, kInstallFailed};

// Runs the operations against a real HomeState built on fake storage, so the stored status is the
// one thing the tests have to prepare and read back.
class UpdateStatusTest : public ::testing::Test {
 protected:
  std::shared_ptr<home::HomeState> home_ = home::new_home_state(
      std::make_shared<testing::FakeHistoryAccess>(), std::make_shared<testing::FakeSettingsAccess>(),
      std::make_shared<testing::FakeDictionaryAccess>());

  // Overwrites the status directly, past the rules of the operations under test, so a case can
  // start from a status those rules would not reach from the previous one.
  void set(const UpdateStatus& s) {
    home_->with_update_status([&](UpdateStatus& u) { u = s; });
  }
  UpdateStatus get() const { return home_->update_status_snapshot(); }
};

TEST(UpdateStatusJson, WritesOnlyTheFieldsOfItsKind) {
  // The Checking case carries a version on purpose: it must not appear in the output. The
  // comparison is on the dumped text, so the order of the keys (kind, version, reason) counts as
  // well.
  const std::pair<UpdateStatus, const char*> cases[] = {
      {{K::NotChecked, "", {}}, R"({"kind":"not-checked"})"},
      {{K::Checking, "ignored", {}}, R"({"kind":"checking"})"},
      {{K::UpToDate, "", {}}, R"({"kind":"up-to-date"})"},
      {{K::CheckFailed, "", {}}, R"({"kind":"check-failed"})"},
      {{K::Available, "2.0.1", {}}, R"({"kind":"available","version":"2.0.1"})"},
      {{K::Installing, "2.0.1", {}}, R"({"kind":"installing","version":"2.0.1"})"},
      {{K::InstallFailed, "2.0.1", R::Download}, R"({"kind":"install-failed","version":"2.0.1","reason":"download"})"},
      {{K::InstallFailed, "2.0.1", R::Verify}, R"({"kind":"install-failed","version":"2.0.1","reason":"verify"})"},
      {{K::InstallFailed, "2.0.1", R::Install}, R"({"kind":"install-failed","version":"2.0.1","reason":"install"})"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(serialize_update_status(status).dump(), want);
}

TEST_F(UpdateStatusTest, BeginCheckOnlyFromTheThreeIdleStatuses) {
  for (const UpdateStatus& from : kAll) {
    SCOPED_TRACE(serialize_update_status(from).dump());
    set(from);
    // Available, Installing and InstallFailed are refused, so a check cannot wipe out an offered
    // version or the record of a failed install.
    const bool may = from.kind == K::NotChecked || from.kind == K::UpToDate || from.kind == K::CheckFailed;
    EXPECT_EQ(begin_update_check(*home_), may);
    // A refused begin must leave the version and reason untouched too, not just the kind.
    EXPECT_EQ(get(), may ? kChecking : from);
  }
}

TEST_F(UpdateStatusTest, CheckResultLandsOnlyWhileChecking) {
  // Each possible outcome maps to its own status. A failed check gets CheckFailed and is kept
  // apart from "nothing offered", which becomes UpToDate.
  const std::pair<UpdateCheckOutcome, UpdateStatus> landed[] = {
      {UpdateCheckOutcome::none(), kUpToDate},
      {UpdateCheckOutcome::offered("1.4.0"), kAvailable},
      {UpdateCheckOutcome::failed(), kCheckFailed},
  };
  for (const auto& [outcome, want] : landed) {
    set(kChecking);
    store_update_check_result(*home_, outcome);
    EXPECT_EQ(get(), want);
  }
  // A result that arrives after the status has moved on is dropped. The offer is 9.0.0, a version
  // none of the samples has, so a wrongly stored result would be visible.
  for (const UpdateStatus& from : {kAvailable, kInstalling, kUpToDate}) {
    set(from);
    store_update_check_result(*home_, UpdateCheckOutcome::offered("9.0.0"));
    EXPECT_EQ(get(), from);
  }
}

TEST_F(UpdateStatusTest, BeginInstallFromAvailableOrFailedOnly) {
  set({K::InstallFailed, "1.3.9", R::Download});
  // The version comes from the stored status. 1.3.9 differs from the 1.4.0 of the samples, which
  // shows that a retry after a failure takes up the version that failed.
  EXPECT_EQ(begin_update_install(*home_), "1.3.9");
  // The old Download reason must be gone once the retry has begun.
  EXPECT_EQ(get(), (UpdateStatus{K::Installing, "1.3.9", {}}));
  EXPECT_EQ(begin_update_install(*home_), std::nullopt) << "a second installation must not begin";

  set(kAvailable);
  EXPECT_EQ(begin_update_install(*home_), "1.4.0");
  for (const UpdateStatus& from : {kNotChecked, kChecking, kUpToDate, kCheckFailed}) {
    set(from);
    EXPECT_EQ(begin_update_install(*home_), std::nullopt);
    EXPECT_EQ(get(), from);
  }
}

// The steps build on each other: the second one starts from the status the first one left, so
// their order matters.
TEST_F(UpdateStatusTest, RecheckVerdicts) {
  set(kInstalling);
  EXPECT_EQ(apply_install_recheck(*home_, UpdateCheckOutcome::offered("1.5.0")), RecheckVerdict::Proceed);
  EXPECT_EQ(get(), (UpdateStatus{K::Installing, "1.5.0", {}})) << "the newly offered version replaces the old";

  EXPECT_EQ(apply_install_recheck(*home_, UpdateCheckOutcome::failed()), RecheckVerdict::Failed);
  // The failure keeps 1.5.0, the version stored by the step before, and not the 1.4.0 the install
  // began with.
  EXPECT_EQ(get(), (UpdateStatus{K::InstallFailed, "1.5.0", R::Download}));

  set(kInstalling);
  EXPECT_EQ(apply_install_recheck(*home_, UpdateCheckOutcome::none()), RecheckVerdict::Gone);
  EXPECT_EQ(get(), kUpToDate);

  set(kAvailable);
  // Outside Installing even a fresh offer yields Gone, and 1.5.0 is not written over the 1.4.0
  // already on offer.
  EXPECT_EQ(apply_install_recheck(*home_, UpdateCheckOutcome::offered("1.5.0")), RecheckVerdict::Gone);
  EXPECT_EQ(get(), kAvailable);
}

TEST_F(UpdateStatusTest, FailInstallOnlyWhileInstalling) {
  set(kInstalling);
  fail_update_install(*home_, R::Install);
  EXPECT_EQ(get(), (UpdateStatus{K::InstallFailed, "1.4.0", R::Install}));
  // A late failure must not turn a status that is no longer Installing into InstallFailed.
  for (const UpdateStatus& from : {kAvailable, kUpToDate}) {
    set(from);
    fail_update_install(*home_, R::Verify);
    EXPECT_EQ(get(), from);
  }
}

TEST_F(UpdateStatusTest, RecheckDelayPerStatus) {
  // Zero seconds and no value mean different things: 0s asks for a check at once, while nullopt
  // says that this status calls for no check at all. 21600 s is six hours and 1800 s is half an
  // hour.
  const std::pair<UpdateStatus, std::optional<std::chrono::seconds>> cases[] = {
      {kNotChecked, 0s},        {kChecking, std::nullopt},  {kUpToDate, 21600s},         {kCheckFailed, 1800s},
      {kAvailable, std::nullopt}, {kInstalling, std::nullopt}, {kInstallFailed, std::nullopt},
  };
  for (const auto& [status, want] : cases) {
    set(status);
    EXPECT_EQ(update_recheck_delay(*home_), want) << serialize_update_status(status).dump();
  }
}

TEST_F(UpdateStatusTest, PublishStoresThenTellsPageAndTrayEvenWhenTheEventFails) {
  auto events = std::make_shared<testing::FakeEventSink>();
  auto tray = std::make_shared<testing::FakeTrayRefresher>();
  UpdateApp app;
  app.home = home_;
  app.events = events;
  app.tray = tray;
  // Makes the event sink fail, and this text must come back at the end of the log line.
  events->failure = "window closed";
  testing::LogCapture log;

  set(kChecking);
  publish_update_check_result(app, UpdateCheckOutcome::offered("1.4.0"));

  // The status is stored even though the event that announces it fails.
  EXPECT_EQ(get(), kAvailable);
  // The fake records the event despite the failure, so its window, name and payload can still be
  // examined.
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].window, "main");
  EXPECT_EQ(events->events()[0].name, "home-updated");
  // The event carries no status; it only says that something changed.
  EXPECT_TRUE(events->events()[0].payload.is_null());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ホームの更新を知らせられません: window closed"});
  // The tray refresh must not depend on the event having got through.
  EXPECT_EQ(tray->refreshes, 1);
}

}  // namespace
}  // namespace parlowen::update

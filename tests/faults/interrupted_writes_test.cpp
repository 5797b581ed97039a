// The program is killed (SIGKILL) while it writes, then starts again: what
// was saved before is read back whole, and the next write works.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "faults/child_process.h"
#include "faults/model_server.h"
#include "history/history_store.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kill lands at a different point of the write cycle each round.
constexpr int kRounds = 12;
std::chrono::microseconds kill_delay(int round) { return std::chrono::microseconds(300 + round * 677); }

TEST(KilledMidWrite, SettingsFileIsAlwaysOneWholeRecord) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  settings::Settings a;
  a.hotkey = "Ctrl+Alt+A";
  settings::Settings b = a;
  b.hotkey = "Ctrl+Alt+B";
  b.microphone_name = std::string(4000, 'm');  // a longer file: more time inside the write
  ASSERT_TRUE(settings::save_settings(file, a).has_value());

  for (int round = 0; round < kRounds; ++round) {
    Signal saving;
    Child child([&] {
      saving.send();
      for (;;) {
        (void)settings::save_settings(file, b);
        (void)settings::save_settings(file, a);
      }
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(saving.wait());
    std::this_thread::sleep_for(kill_delay(round));
    child.kill();

    const auto read = settings::read_settings_file(file);
    ASSERT_TRUE(read.has_value()) << "round " << round << ": " << settings::display_text(read.error());
    EXPECT_TRUE(*read == a || *read == b) << "round " << round;
    // The next start saves over whatever temporary the kill left (twice,
    // back to the record it read).
    auto store = settings::load_settings(file);
    ASSERT_TRUE(store.persist());
    ASSERT_TRUE(store.update_sound_enabled(false).has_value());
    ASSERT_TRUE(store.update_sound_enabled(true).has_value());
  }
}

TEST(KilledMidWrite, HistoryKeepsEveryAcknowledgedDictation) {
  TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  ASSERT_TRUE(history::open_history(file).has_value());

  for (int round = 0; round < kRounds; ++round) {
    int acknowledged[2];
    ASSERT_EQ(::pipe(acknowledged), 0);
    Child child([&] {
      auto store = history::open_history(file);
      if (!store) ::_exit(1);
      for (std::int64_t n = 0;; ++n) {
        const auto id = (*store)->insert_history("口述 " + std::to_string(n), n);
        if (!id) ::_exit(2);
        (void)!::write(acknowledged[1], &*id, sizeof *id);  // only after the commit returned
      }
    });
    ::close(acknowledged[1]);
    std::int64_t id = 0;
    ASSERT_EQ(::read(acknowledged[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    std::this_thread::sleep_for(kill_delay(round));
    child.kill();
    std::int64_t last = id;
    while (::read(acknowledged[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) last = id;
    ::close(acknowledged[0]);

    auto store = history::open_history(file);
    ASSERT_TRUE(store.has_value()) << "round " << round;
    const auto latest = (*store)->latest_history_entry();
    ASSERT_TRUE(latest.has_value() && latest->has_value()) << "round " << round;
    EXPECT_GE((*latest)->id, last) << "round " << round;  // nothing acknowledged is lost
    {
      auto locked = (*store)->lock_connection();
      sqlite3_stmt* check = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(locked.connection().handle(), "PRAGMA integrity_check", -1, &check, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
      sqlite3_finalize(check);
    }
    EXPECT_TRUE((*store)->insert_history("再起動後", 0).has_value());
  }
}

TEST(KilledMidWrite, ModelDownloadResumesAfterTheKill) {
  TempDir dir;
  const std::string model = model_bytes(1 << 20);
  RawHttpServer server(serve_model(model, 2ms));  // about 2 s for the whole file
  const fs::path file = dir / "llm" / "model.gguf";
  const fs::path part = dir / "llm" / "model.part";

  {
    Child child([&] { (void)download_model(server, model, file); });
    ASSERT_TRUE(child.started());
    // Kill it once part of the model has arrived.
    for (int i = 0; i < 1000 && !(fs::exists(part) && fs::file_size(part) > 64 * 1024); ++i)
      std::this_thread::sleep_for(10ms);
    child.kill();
  }
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_EQ(read_test_file(part), model.substr(0, kept));
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(download_model(server, model, file).has_value());
  EXPECT_EQ(read_test_file(file), model);
  EXPECT_NE(server.requests().back().find("Range: bytes="), std::string::npos);
}

}  // namespace
}  // namespace parlowen::testing

// The disk fills up under the program: every save fails cleanly, what was
// saved before stays readable, and the next save after space returns works.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/store_home.h"
#include "faults/model_server.h"
#include "faults/private_mounts.h"
#include "history/history_store.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty 4 MiB tmpfs, saves something there, uses up the remaining space,
// and checks that the next write reports failure without touching what was saved. It then frees
// the space and repeats the write, which must now succeed. Three of the tests use the filler file
// from fill_disk, while the download test takes up room with a file of its own.
class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_mounts_available()) GTEST_SKIP() << "cannot mount here (needs root or user namespaces)";
    ASSERT_TRUE(disk_.mounted());
  }
  // Removing the name is enough to give the space back, because fill_disk has already closed its
  // descriptor.
  void free_space() { fs::remove(dir_ / "disk" / "filler"); }
  // The files on the disk besides the filler.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "disk"))
      if (e.path().filename() != "filler") names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::ranges::sort(names);
    return names;
  }

  // Declaration order matters: the mount needs the path built from dir_, and destruction in
  // reverse unmounts the disk before dir_ goes.
  TempDir dir_;
  fs::path disk = dir_ / "disk";
  TmpfsMount disk_{disk, 4 << 20};
};

TEST_F(DiskFull, SettingsKeepTheLastSavedRecord) {
  auto store = settings::load_settings(disk / "settings.json");
  // A store that does not persist accepts changes in memory alone, and the refusals expected below
  // would not come.
  ASSERT_TRUE(store.persist());
  ASSERT_TRUE(store.update_hotkey("Ctrl+Alt+K").has_value());
  fill_disk(disk);

  EXPECT_FALSE(store.update_hotkey("Ctrl+Alt+J").has_value());
  EXPECT_FALSE(store.update_sound_enabled(false).has_value());
  EXPECT_EQ(store.settings_snapshot().hotkey, "Ctrl+Alt+K");  // memory follows the file
  EXPECT_EQ(settings::read_settings_file(disk / "settings.json")->hotkey, "Ctrl+Alt+K");
  EXPECT_EQ(files(), std::vector<std::string>{"settings.json"});  // no temporary left behind

  free_space();
  ASSERT_TRUE(store.update_hotkey("Ctrl+Alt+J").has_value());
  EXPECT_EQ(settings::read_settings_file(disk / "settings.json")->hotkey, "Ctrl+Alt+J");
}

TEST_F(DiskFull, HistoryKeepsEveryCommittedDictation) {
  {
    // The inner scope closes this store, so the rows checked later come from a fresh open of the
    // file.
    auto store = history::open_history(disk / "history.sqlite3");
    ASSERT_TRUE(store.has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*store)->insert_history("保存済み " + std::to_string(i), i).has_value());
    fill_disk(disk);

    // A short row might still fit in space the database files already hold; 64 KiB makes the
    // insert ask for more.
    const std::string long_text(64 * 1024, 'a');
    EXPECT_FALSE((*store)->insert_history(long_text, 10).has_value());
    const auto listed = (*store)->list_history_entries();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 3u);
  }
  free_space();
  auto reopened = history::open_history(disk / "history.sqlite3");
  ASSERT_TRUE(reopened.has_value());
  const auto listed = (*reopened)->list_history_entries();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  // The newest row comes first: the loop stored 0, 1 and 2, so the front is 2.
  EXPECT_EQ(listed->front().raw_transcript, "保存済み 2");
  EXPECT_TRUE((*reopened)->insert_history("空きが戻った", 11).has_value());
}

TEST_F(DiskFull, CsvExportLeavesTheOldFileWhole) {
  StoreHome home;
  for (const char* reading : {"いち", "に"})
    ASSERT_TRUE(home.dictionary->insert_dictionary_row({std::string("語") + reading, reading, {}, "", true}, 1).has_value());
  write_test_file(disk / "dictionary.csv", "old contents");
  fill_disk(disk);

  const auto failed = home.call("export_dictionary_csv", {{"path", (disk / "dictionary.csv").string()}});
  EXPECT_EQ(failed.value, nlohmann::json({{"kind", "file"}}));
  EXPECT_EQ(read_test_file(disk / "dictionary.csv"), "old contents");
  EXPECT_EQ(files(), std::vector<std::string>{"dictionary.csv"});

  free_space();
  const auto written = home.call("export_dictionary_csv", {{"path", (disk / "dictionary.csv").string()}});
  EXPECT_EQ(written.value["count"], 2);
}

TEST_F(DiskFull, ModelDownloadKeepsItsPartAndResumes) {
  // The 3 MiB model fits the empty 4 MiB disk but not beside the 2 MiB reserve, so the first
  // download stops partway and the second can finish.
  const std::string model = model_bytes(3 << 20);
  // The handler keeps a reference to the model, so the string must be declared before the server
  // and outlive it.
  RawHttpServer server(serve_model(model));
  write_test_file(disk / "reserve", std::string(2 << 20, 'r'));  // leaves room for about a third of the model
  const fs::path file = disk / "llm" / "model.gguf";

  const auto failed = download_model(server, model, file);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, llm_model::ModelDownloadError::Kind::Write);
  EXPECT_FALSE(fs::exists(file));  // never a model file that is not whole
  const fs::path part = disk / "llm" / "model.part";
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(read_test_file(part), model.substr(0, kept));

  fs::remove(disk / "reserve");
  ASSERT_TRUE(download_model(server, model, file).has_value());
  EXPECT_EQ(read_test_file(file), model);
  EXPECT_FALSE(fs::exists(part));
  // The resumed request must start at the exact size of the part. The dash ends the number, so a
  // longer offset with the same leading digits does not match.
  EXPECT_NE(server.requests().back().find("Range: bytes=" + std::to_string(kept) + "-"), std::string::npos);
}

}  // namespace
}  // namespace parlowen::testing

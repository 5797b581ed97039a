#include "model_files/model_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/sha256.h"
#include "support/test_dir.h"

namespace parlowen::model_files {
namespace {

using testing::TempDir;
using testing::write_test_file;
using Kind = ModelCheckError::Kind;

TEST(ModelFiles, PathsJoinTheFixedRelativePathsInOrder) {
  const ModelPaths p = model_file_paths("/res");
  EXPECT_EQ(p.main_model, "/res/models/asr/model.int8.onnx");
  EXPECT_EQ(p.vad_model, "/res/models/vad/silero_vad.onnx");
  EXPECT_EQ(p.supplement_joiner, "/res/models/asr-reazonspeech/joiner-epoch-99-avg-1.int8.onnx");
  EXPECT_EQ(p.supplement_tokens, "/res/models/asr-reazonspeech/tokens.txt");
}

TEST(ModelFiles, DigestTableIsReadFromTheResourceFolder) {
  std::string rows;
  for (std::size_t i = 0; i < kModelFileCount; ++i)
    rows += std::string(64, "abcdef0"[i]) + (i == 2 ? " *" : "  ") + std::string(kModelRelativePaths[i]) + "\n";
  const std::string first_row = rows.substr(0, rows.find('\n') + 1);
  const std::string rest = rows.substr(first_row.size());
  const std::string unreadable = "models.sha256 を読めません: ";
  struct Case {
    const char* name;
    std::optional<std::string> table;  // nullopt: no file
    std::string want_error;            // empty: read
  };
  const std::vector<Case> cases = {
      {"sha256sum output with comments and blank lines", "# pinned\n\n" + rows, ""},
      {"no table", std::nullopt, "models.sha256 が見つかりません"},
      {"rows out of order", rest + first_row, unreadable + "1 行目は models/asr/model.int8.onnx のはずです"},
      {"the last row missing", rows.substr(0, rows.rfind('\n', rows.size() - 2) + 1),
       unreadable + "models/asr-reazonspeech/tokens.txt の行がありません"},
      {"an eighth row", rows + first_row, unreadable + "8 行目: モデルファイルは 7 つだけです"},
      {"upper-case digest", "A" + rows.substr(1), unreadable + "1 行目が「<SHA256>  <パス>」の形ではありません"},
      {"one space only", rows.substr(0, 64) + " " + rows.substr(66), unreadable + "1 行目が「<SHA256>  <パス>」の形ではありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.table) write_test_file(dir / "models.sha256", *c.table);
    const auto table = read_digest_table(dir.path());
    if (c.want_error.empty()) {
      ASSERT_TRUE(table.has_value()) << display_text(table.error());
      for (std::size_t i = 0; i < kModelFileCount; ++i) {
        EXPECT_EQ((*table)[i].relative_path, kModelRelativePaths[i]);
        EXPECT_EQ((*table)[i].sha256, std::string(64, "abcdef0"[i]));
      }
      continue;
    }
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(display_text(table.error()), c.want_error);
  }
}

TEST(ModelFiles, FileDigestStreamsThroughTheBufferBoundary) {
  TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 21, (std::size_t{1} << 21) + 1}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 997);
    write_test_file(dir / "f", bytes);
    auto digest = file_sha256_hex(dir / "f");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, sha256_hex(bytes));
  }
  EXPECT_FALSE(file_sha256_hex(dir / "missing").has_value());
}

// A folder with seven small files and the table that matches them.
struct ModelFolder {
  TempDir dir;
  std::array<std::string, kModelFileCount> digests;
  ModelFolder() {
    for (std::size_t i = 0; i < kModelFileCount; ++i) {
      const std::string bytes = "model file " + std::to_string(i);
      write_test_file(dir / std::string(kModelRelativePaths[i]), bytes);
      digests[i] = sha256_hex(bytes);
    }
  }
  [[nodiscard]] DigestTable table() const {
    DigestTable t;
    for (std::size_t i = 0; i < kModelFileCount; ++i) t[i] = {std::string(kModelRelativePaths[i]), digests[i]};
    return t;
  }
};

TEST(ModelFiles, CheckReportsOnlyTheFirstFailureInTableOrder) {
  const std::string rel1(kModelRelativePaths[1]);
  struct Case {
    const char* name;
    std::function<void(ModelFolder&)> spoil;
    std::optional<ModelCheckError> want;
    std::string want_text;
  };
  const std::vector<Case> cases = {
      {"all good", [](ModelFolder&) {}, std::nullopt, ""},
      {"missing file",
       [&](ModelFolder& f) { std::filesystem::remove(f.dir / rel1); },
       ModelCheckError{Kind::FileMissing, rel1, {}, {}, {}},
       "models/asr/tokens.txt が見つかりません"},
      {"directory in place of the file",
       [&](ModelFolder& f) {
         std::filesystem::remove(f.dir / rel1);
         std::filesystem::create_directories(f.dir / rel1);
       },
       ModelCheckError{Kind::FileMissing, rel1, {}, {}, {}},
       "models/asr/tokens.txt が見つかりません"},
      {"second and fifth wrong: only the second",
       [&](ModelFolder& f) {
         write_test_file(f.dir / rel1, "changed");
         write_test_file(f.dir / std::string(kModelRelativePaths[4]), "changed too");
       },
       ModelCheckError{Kind::DigestMismatch, rel1, "", sha256_hex("changed"), {}},
       ""},
      // The check hashes in parallel: a later row that fails at once (a
      // missing file) must not win over an earlier one still being hashed.
      {"second wrong and large, sixth missing: only the second",
       [&](ModelFolder& f) {
         write_test_file(f.dir / rel1, std::string(std::size_t{16} << 20, 'x'));
         std::filesystem::remove(f.dir / std::string(kModelRelativePaths[5]));
       },
       ModelCheckError{Kind::DigestMismatch, rel1, "", sha256_hex(std::string(std::size_t{16} << 20, 'x')), {}},
       ""},
      {"unreadable file",
       [&](ModelFolder& f) {
         std::filesystem::remove(f.dir / rel1);
         // A regular file whose read fails (tests run as root, so chmod cannot do it).
         std::filesystem::create_symlink("/proc/self/mem", f.dir / rel1);
       },
       ModelCheckError{Kind::FileUnreadable, rel1, {}, {}, "Input/output error"},
       "models/asr/tokens.txt を読めません: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFolder folder;
    c.spoil(folder);
    auto result = check_model_files(folder.dir.path(), folder.table());
    if (!c.want) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    ModelCheckError want = *c.want;
    if (want.kind == Kind::DigestMismatch) want.expected = folder.digests[1];
    EXPECT_EQ(result.error(), want);
    if (!c.want_text.empty()) {
      EXPECT_EQ(display_text(result.error()), c.want_text);
    }
  }
}

TEST(ModelFiles, UpperCaseExpectationNeverMatches) {
  ModelFolder folder;
  DigestTable table = folder.table();
  std::string upper = folder.digests[0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  table[0].sha256 = upper;
  auto result = check_model_files(folder.dir.path(), table);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_text(result.error()),
            "models/asr/model.int8.onnx の SHA256 が一致しません（期待 " + upper + " / 実際 " + folder.digests[0] + "）");
}

}  // namespace
}  // namespace parlowen::model_files

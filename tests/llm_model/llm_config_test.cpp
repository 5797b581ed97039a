/*
 * Checks how the model configuration is read: parsing of the JSON text, loading of the file from a
 * folder, and the name used for an unfinished download. The parser is strict about types, missing
 * or repeated keys and paths, but tolerates unknown keys. Its messages are compared by their
 * telling part, and loading separates a file that cannot be read from content that cannot be used.
 */
#include "llm_model/llm_config.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::llm_model {
namespace {

using parlowen::testing::TempDir;
using parlowen::testing::write_test_file;

// Packs the accepted extremes into one text: unknown keys at two levels, bytes at the largest
// 64-bit value, a timeout of 0 and blank lines after the object.
constexpr std::string_view kValid = R"({
  "extra": {"anything": [1, 2]},
  "model": {
    "fileName": "model.q4.gguf",
    "url": "https://example.invalid/model.gguf",
    "sha256": "ABCDEF",
    "bytes": 18446744073709551615,
    "note": "ignored"
  },
  "runtime": {
    "release": "b1234",
    "directory": "llama",
    "files": [
      {"name": "llama-server", "sha256": "aa"},
      {"name": "lib/libllama.so", "sha256": "bb"}
    ]
  },
  "generationTimeoutSeconds": 0
}

)";

TEST(ParseLlmConfig, ReadsEveryFieldAndIgnoresUnknownKeys) {
  auto config = parse_llm_config(kValid);
  ASSERT_TRUE(config.has_value()) << config.error();
  // The hash is kept as written, in upper case, and the unknown keys leave no trace.
  const LlmConfig want{
      ModelSource{"model.q4.gguf", "https://example.invalid/model.gguf", "ABCDEF", 18446744073709551615ULL},
      RuntimeSource{"b1234", "llama", {{"llama-server", "aa"}, {"lib/libllama.so", "bb"}}},
      0};
  EXPECT_EQ(*config, want);
}

TEST(ParseLlmConfig, AcceptsAnEmptyFileList) {
  auto config = parse_llm_config(
      R"({"model":{"fileName":"m","url":"u","sha256":"s","bytes":1},)"
      R"("runtime":{"release":"r","directory":"d","files":[]},"generationTimeoutSeconds":30})");
  ASSERT_TRUE(config.has_value()) << config.error();
  // An empty list is valid, while a missing key is an error.
  EXPECT_TRUE(config->runtime.files.empty());
  EXPECT_EQ(config->generation_timeout_seconds, 30u);
}

// Builds a configuration with one piece swapped in.
std::string with(std::string_view model, std::string_view runtime = R"({"release":"r","directory":"d","files":[]})",
                 std::string_view tail = R"(,"generationTimeoutSeconds":5})") {
  // The pieces are joined without any check, so broken ones reach the parser unchanged. The tail
  // also closes the outer object: passing just "}" leaves out the timeout and nothing else.
  return "{\"model\":" + std::string(model) + ",\"runtime\":" + std::string(runtime) + std::string(tail);
}
// A valid model part for the cases whose fault lies in the runtime, in the tail or behind the
// object.
constexpr std::string_view kModel = R"({"fileName":"m.gguf","url":"u","sha256":"s","bytes":1})";

TEST(ParseLlmConfig, RefusesMalformedContentWithAPositionedMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view want;  // part of the message
  };
  // Positions count from 1 and point at the offending token. In the duplicate key case 35
  // characters come before the second "url", so its opening quote is at column 36. The value
  // refused as too large is one above the maximum that kValid uses. The path rule holds for the
  // model name, the runtime folder and the runtime files, and "a/../../b" shows that a path which
  // first enters a folder is still followed to where it ends up.
  const Case cases[] = {
      {"empty", "", "unexpected end of input"},
      {"only whitespace", " \n\t ", "unexpected end of input"},
      {"second value", with(kModel) + " {}", "trailing characters at line 1"},
      {"trailing junk", with(kModel) + "\nx", "trailing characters at line 2 column 1"},
      {"missing key", with(R"({"fileName":"m","sha256":"s","bytes":1})"), "missing field `url`"},
      {"duplicate key", with(R"({"fileName":"m","url":"u","url":"v","sha256":"s","bytes":1})"),
       "duplicate field `url` at line 1 column 36"},
      {"top level not an object", "[]", "expected struct LlmConfig"},
      {"model not an object", with("[]"), "invalid type: sequence, expected struct ModelSource at model"},
      {"runtime not an object", with(kModel, "\"x\""), "expected struct RuntimeSource"},
      {"file entry not an object", with(kModel, R"({"release":"r","directory":"d","files":[1]})"),
       "expected struct RuntimeFile"},
      {"bytes a fraction", with(R"({"fileName":"m","url":"u","sha256":"s","bytes":1.5})"), "floating point `1.5`"},
      {"bytes negative", with(R"({"fileName":"m","url":"u","sha256":"s","bytes":-1})"), "integer `-1`"},
      {"bytes a string", with(R"({"fileName":"m","url":"u","sha256":"s","bytes":"1024"})"), "string \"1024\""},
      {"bytes too large", with(R"({"fileName":"m","url":"u","sha256":"s","bytes":18446744073709551616})"),
       "expected u64 at model.bytes"},
      {"timeout missing", with(kModel, R"({"release":"r","directory":"d","files":[]})", "}"),
       "missing field `generationTimeoutSeconds`"},
      {"absolute model name", with(R"({"fileName":"/etc/passwd","url":"u","sha256":"s","bytes":1})"),
       "expected a relative path"},
      {"model name leaving the folder", with(R"({"fileName":"../x","url":"u","sha256":"s","bytes":1})"),
       "expected a relative path"},
      {"runtime file leaving the folder",
       with(kModel, R"({"release":"r","directory":"d","files":[{"name":"a/../../b","sha256":"s"}]})"),
       "expected a relative path"},
      {"absolute runtime folder", with(kModel, R"({"release":"r","directory":"/usr/bin","files":[]})"),
       "expected a relative path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_llm_config(c.text);
    // Must stop the test, since error() may only be read when there is no value.
    ASSERT_FALSE(config.has_value());
    // Only a part of the message is fixed, so the wording around it may change.
    EXPECT_NE(config.error().find(c.want), std::string::npos) << config.error();
  }
}

TEST(LoadLlmConfig, TellsAnUnreadableFileFromUnreadableContent) {
  TempDir dir;
  auto missing = load_llm_config(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display_text(missing.error()), "LLM 整形の設定ファイルを読めません: No such file or directory");

  // The byte 0xff never occurs in UTF-8. The file opens, yet it is reported as a read failure,
  // because there is no text to parse.
  write_test_file(dir / "llm-model.config.json", "{\"model\": \"\xff\"}");
  auto not_utf8 = load_llm_config(dir.path());
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind, LlmConfigError::Kind::Read);

  // Valid JSON without any key gives the content error instead. It names the first missing field
  // and says "at the top level" where other messages give a path or position.
  write_test_file(dir / "llm-model.config.json", "{}");
  auto content = load_llm_config(dir.path());
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(display_text(content.error()),
            "LLM 整形の設定ファイルの内容を読めません: missing field `model` at the top level");

  // The same file, overwritten with good content, loads from the same folder.
  write_test_file(dir / "llm-model.config.json", kValid);
  EXPECT_TRUE(load_llm_config(dir.path()).has_value());
}

TEST(PartialDownloadPath, ReplacesOnlyTheLastExtension) {
  struct Case {
    const char* model;
    const char* partial;
  };
  // Only the part from the last dot is replaced, so "model.q4.gguf" keeps its ".q4". A name
  // without an extension gets ".part" appended. So does ".gguf", because std::filesystem treats a
  // leading dot as part of the name and not as the start of an extension.
  constexpr Case cases[] = {
      {"/d/llm/model.gguf", "/d/llm/model.part"},
      {"/d/llm/model.q4.gguf", "/d/llm/model.q4.part"},
      {"/d/llm/model", "/d/llm/model.part"},
      {"/d/llm/.gguf", "/d/llm/.gguf.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(partial_download_path(c.model), std::filesystem::path(c.partial));
  }
}

}  // namespace
}  // namespace parlowen::llm_model

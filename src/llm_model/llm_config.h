#pragma once
// The language-model configuration file `llm-model.config.json`: where the
// model is downloaded from and how it is recognised, which llama-server
// runtime ships in the resource folder, and the time limit of one clean-up
// request; plus every path derived from it and the data folder.
//
// The file is read once at start-up and never written. All functions are pure
// or read-only file access; callable from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::llm_model {

struct ModelSource {
  std::string file_name;  // "fileName": the model file inside the model folder
  std::string url;        // "url": http or https address of the download
  std::string sha256;     // "sha256": 64 lowercase hex digits, compared byte for byte
  std::uint64_t bytes = 0;  // "bytes": exact size of the complete file
  bool operator==(const ModelSource&) const = default;
};

struct RuntimeFile {
  std::string name;    // relative to the runtime folder
  std::string sha256;  // 64 lowercase hex digits, compared byte for byte
  bool operator==(const RuntimeFile&) const = default;
};

struct RuntimeSource {
  std::string release;    // kept, not interpreted
  std::string directory;  // the runtime folder inside the resource folder
  std::vector<RuntimeFile> files;  // checked in this order before every server start
  bool operator==(const RuntimeSource&) const = default;
};

struct LlmConfig {
  ModelSource model;
  RuntimeSource runtime;
  std::uint64_t generation_timeout_seconds = 0;
  bool operator==(const LlmConfig&) const = default;
};

struct LlmConfigError {
  enum class Kind { Read, Content };
  Kind kind;
  std::string message;  // the system's message (Read) or the JSON reader's (Content)
  bool operator==(const LlmConfigError&) const = default;
};

// "LLM 整形の設定ファイルを読めません: {}" or "LLM 整形の設定ファイルの内容を読めません: {}".
[[nodiscard]] std::string display_text(const LlmConfigError& e);

inline constexpr std::string_view kLlmConfigFileName = "llm-model.config.json";

// Parses one LlmConfig. Keys not listed are ignored at every level; every listed
// key is required; no key may appear twice in one object. Fails with a
// one-line message: faults of the text itself (syntax, duplicate field,
// trailing characters) give line and column, faults of a value (missing
// field, wrong type naming the record, a number that is not a u64) give its
// place as a path such as `model.bytes`. Path names (`fileName`, `directory`,
// each runtime file's `name`) must be relative and free of `..`: they are joined
// onto folders the program writes into or runs from.
[[nodiscard]] std::expected<LlmConfig, std::string> parse_llm_config(std::string_view text);

// Reads {resource_folder}/llm-model.config.json. A file that cannot be read or
// is not UTF-8 is Kind::Read with the system's message; a text that
// parse_llm_config rejects is Kind::Content.
[[nodiscard]] std::expected<LlmConfig, LlmConfigError> load_llm_config(const std::filesystem::path& resource_folder);

// Derived paths; nothing is created or checked here.
[[nodiscard]] std::filesystem::path runtime_folder(const std::filesystem::path& resource_folder,
                                                   const LlmConfig& config);
// {runtime folder}/llama-server
[[nodiscard]] std::filesystem::path server_program_path(const std::filesystem::path& resource_folder,
                                                        const LlmConfig& config);
// {data folder}/llm
[[nodiscard]] std::filesystem::path model_folder(const std::filesystem::path& data_folder);
// {data folder}/llm/{fileName}
[[nodiscard]] std::filesystem::path model_file_path(const std::filesystem::path& data_folder,
                                                    const LlmConfig& config);
// The model file's path with its last extension replaced by "part".
// Example: model.q4.gguf -> model.q4.part; model -> model.part; .gguf -> .gguf.part
[[nodiscard]] std::filesystem::path partial_download_path(const std::filesystem::path& model_file);

}  // namespace parlowen::llm_model

// Reading llm-model.config.json; see llm_config.h.
#include "llm_model/llm_config.h"

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/utf8.h"
#include "llm_model/strict_json.h"

namespace parlowen::llm_model {
namespace {

namespace sj = strict_json;

template <typename T>
using Parsed = std::expected<T, std::string>;

#define TRY_ASSIGN(var, expr)                              \
  auto var##_result = (expr);                              \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// A name joined onto a folder must stay inside it.
Parsed<std::string> relative_name(const sj::Value& v) {
  TRY_ASSIGN(s, sj::as_string(v));
  const std::filesystem::path p(s);
  bool escapes = p.is_absolute();
  for (const auto& part : p)
    if (part == "..") escapes = true;
  if (escapes)
    return std::unexpected(sj::at(fmt::format("invalid value: string \"{}\", expected a relative path without `..`", s), v.pos));
  return s;
}

Parsed<std::string> string_field(const sj::Value& obj, std::string_view key) {
  TRY_ASSIGN(v, sj::field(obj, key));
  return sj::as_string(*v);
}

Parsed<std::string> name_field(const sj::Value& obj, std::string_view key) {
  TRY_ASSIGN(v, sj::field(obj, key));
  return relative_name(*v);
}

Parsed<std::uint64_t> u64_field(const sj::Value& obj, std::string_view key) {
  TRY_ASSIGN(v, sj::field(obj, key));
  return sj::as_u64(*v);
}

Parsed<ModelSource> model_source(const sj::Value& v) {
  if (auto ok = sj::expect_object(v, "struct ModelSource"); !ok) return std::unexpected(ok.error());
  ModelSource m;
  TRY_ASSIGN(file_name, name_field(v, "fileName"));
  TRY_ASSIGN(url, string_field(v, "url"));
  TRY_ASSIGN(sha256, string_field(v, "sha256"));
  TRY_ASSIGN(bytes, u64_field(v, "bytes"));
  m.file_name = std::move(file_name);
  m.url = std::move(url);
  m.sha256 = std::move(sha256);
  m.bytes = bytes;
  return m;
}

Parsed<RuntimeFile> runtime_file(const sj::Value& v) {
  if (auto ok = sj::expect_object(v, "struct RuntimeFile"); !ok) return std::unexpected(ok.error());
  TRY_ASSIGN(name, name_field(v, "name"));
  TRY_ASSIGN(sha256, string_field(v, "sha256"));
  return RuntimeFile{std::move(name), std::move(sha256)};
}

Parsed<RuntimeSource> runtime_source(const sj::Value& v) {
  if (auto ok = sj::expect_object(v, "struct RuntimeSource"); !ok) return std::unexpected(ok.error());
  RuntimeSource r;
  TRY_ASSIGN(release, string_field(v, "release"));
  TRY_ASSIGN(directory, name_field(v, "directory"));
  TRY_ASSIGN(files, sj::field(v, "files"));
  if (files->kind != sj::Value::Kind::Array)
    return std::unexpected(
        sj::at(fmt::format("invalid type: {}, expected a sequence", sj::describe(*files)), files->pos));
  for (const auto& item : files->items) {
    TRY_ASSIGN(f, runtime_file(item));
    r.files.push_back(std::move(f));
  }
  r.release = std::move(release);
  r.directory = std::move(directory);
  return r;
}

#undef TRY_ASSIGN

}  // namespace

std::string display_text(const LlmConfigError& e) {
  switch (e.kind) {
    case LlmConfigError::Kind::Read: return fmt::format("LLM 整形の設定ファイルを読めません: {}", e.message);
    case LlmConfigError::Kind::Content: return fmt::format("LLM 整形の設定ファイルの内容を読めません: {}", e.message);
  }
  return {};
}

std::expected<LlmConfig, std::string> parse_llm_config(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = sj::expect_object(*doc, "struct LlmConfig"); !ok) return std::unexpected(ok.error());
  LlmConfig c;
  auto model = sj::field(*doc, "model");
  if (!model) return std::unexpected(model.error());
  auto m = model_source(**model);
  if (!m) return std::unexpected(m.error());
  auto runtime = sj::field(*doc, "runtime");
  if (!runtime) return std::unexpected(runtime.error());
  auto r = runtime_source(**runtime);
  if (!r) return std::unexpected(r.error());
  auto timeout = sj::field(*doc, "generationTimeoutSeconds");
  if (!timeout) return std::unexpected(timeout.error());
  auto t = sj::as_u64(**timeout);
  if (!t) return std::unexpected(t.error());
  c.model = std::move(*m);
  c.runtime = std::move(*r);
  c.generation_timeout_seconds = *t;
  return c;
}

std::expected<LlmConfig, LlmConfigError> load_llm_config(const std::filesystem::path& resource_folder) {
  auto text = read_file(resource_folder / kLlmConfigFileName);
  if (!text) return std::unexpected(LlmConfigError{LlmConfigError::Kind::Read, text.error().message()});
  if (!utf8::is_valid(*text))
    return std::unexpected(LlmConfigError{LlmConfigError::Kind::Read, "stream did not contain valid UTF-8"});
  auto config = parse_llm_config(*text);
  if (!config) return std::unexpected(LlmConfigError{LlmConfigError::Kind::Content, config.error()});
  return std::move(*config);
}

std::filesystem::path runtime_folder(const std::filesystem::path& resource_folder, const LlmConfig& config) {
  return resource_folder / config.runtime.directory;
}

std::filesystem::path server_program_path(const std::filesystem::path& resource_folder, const LlmConfig& config) {
  return runtime_folder(resource_folder, config) / "llama-server";
}

std::filesystem::path model_folder(const std::filesystem::path& data_folder) { return data_folder / "llm"; }

std::filesystem::path model_file_path(const std::filesystem::path& data_folder, const LlmConfig& config) {
  return model_folder(data_folder) / config.model.file_name;
}

std::filesystem::path partial_download_path(const std::filesystem::path& model_file) {
  std::filesystem::path p = model_file;
  p.replace_extension("part");
  return p;
}

}  // namespace parlowen::llm_model

// Reading llm-model.config.json; see llm_config.h.
#include "llm_model/llm_config.h"

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/json_strict.h"
#include "common/utf8.h"

namespace parlowen::llm_model {
namespace {

using nlohmann::json;

// Turns the configuration text into an LlmConfig and derives paths from it. load_llm_config reads
// the file and checks its encoding, parse_llm_config runs the strict JSON parser, and decode walks
// the document through the field helpers. A helper returns either a value or a finished one-line
// message, so the first fault ends the reading and no partly filled config gets out. The helpers
// carry the enclosing path in `where`, which is empty at the top level.
template <typename T>
using Parsed = std::expected<T, std::string>;

// "a.b.c" for messages about a value that has no place in the text.
std::string join(std::string_view where, std::string_view key) {
  // The top level gets no leading dot: an empty `where` with "model" gives `model`, while "model"
  // with "bytes" gives `model.bytes`.
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// Scalars are shown with their value, containers only by kind, so a message never prints a whole
// subtree. dump() escapes control characters in strings, which keeps the message on one line.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary:
    case json::value_t::discarded: break;
  }
  return "value";
}

// Returns a bare std::unexpected so that it converts to Parsed<T> for whichever T the calling
// helper has.
std::unexpected<std::string> wrong_type(const json& v, std::string_view expected, std::string_view where) {
  return std::unexpected(fmt::format("invalid type: {}, expected {} at {}", describe(v), expected, where));
}

// The pointer leads into `object`, so it is valid only while the parsed document lives unchanged;
// decode copies out what it keeps. A key whose value is null counts as found and fails in the
// caller's type check.
Parsed<const json*> field(const json& object, std::string_view where, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}` at {}", key, where.empty() ? "the top level" : where));
  return &*it;
}

Parsed<const json*> object_field(const json& object, std::string_view where, std::string_view key,
                                 std::string_view record) {
  auto v = field(object, where, key);
  if (!v) return v;
  // `record` is the type name shown to the reader: a `model` of 5 gives "invalid type: integer
  // `5`, expected struct ModelSource at model".
  if (!(*v)->is_object()) return wrong_type(**v, record, join(where, key));
  return v;
}

Parsed<std::string> string_field(const json& object, std::string_view where, std::string_view key) {
  auto v = field(object, where, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return wrong_type(**v, "a string", join(where, key));
  return (*v)->get<std::string>();
}

// A name joined onto a folder must stay inside it.
Parsed<std::string> name_field(const json& object, std::string_view where, std::string_view key) {
  auto s = string_field(object, where, key);
  if (!s) return s;
  const std::filesystem::path p(*s);
  // The test goes by path component and not by substring, so `a/../b` is refused while `a..b`
  // passes.
  bool escapes = p.is_absolute();
  for (const auto& part : p)
    if (part == "..") escapes = true;
  if (escapes)
    return std::unexpected(fmt::format("invalid value: string \"{}\", expected a relative path without `..` at {}",
                                       *s, join(where, key)));
  return s;
}

Parsed<std::uint64_t> u64_field(const json& object, std::string_view where, std::string_view key) {
  auto v = field(object, where, key);
  if (!v) return std::unexpected(v.error());
  if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
  // A negative integer is of the right type but out of range, so -5 is an invalid value, whereas
  // 1.5 or a string falls through to invalid type.
  if ((*v)->is_number_integer())
    return std::unexpected(fmt::format("invalid value: {}, expected u64 at {}", describe(**v), join(where, key)));
  return wrong_type(**v, "u64", join(where, key));
}

// `e.detail` supplies the key of a duplicate and the whole reason of a syntax error; the other
// kinds have fixed texts.
std::string position_message(const json_strict::JsonError& e) {
  std::string what;
  switch (e.kind) {
    case json_strict::JsonErrorKind::InvalidUtf8: what = "invalid UTF-8"; break;
    case json_strict::JsonErrorKind::ByteOrderMark: what = "byte-order mark"; break;
    case json_strict::JsonErrorKind::DuplicateKey: what = fmt::format("duplicate field `{}`", e.detail); break;
    case json_strict::JsonErrorKind::TrailingCharacters: what = "trailing characters"; break;
    case json_strict::JsonErrorKind::Syntax: what = e.detail; break;
  }
  return fmt::format("{} at line {} column {}", what, e.line, e.column);
}

// Evaluates `expr` once, returns its error from the enclosing function, or else moves the value
// into a new variable `var`. It expands to several statements, so it must not be the body of an
// unbraced if, and `var` must be new in its scope.
#define TRY_ASSIGN(var, expr)                                      \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// Fields are checked in this fixed order, so of several faults the first is reported: a bad
// `model.url` is named before a missing `runtime`.
Parsed<LlmConfig> decode(const json& doc) {
  if (!doc.is_object()) return wrong_type(doc, "struct LlmConfig", "the top level");
  LlmConfig c;
  TRY_ASSIGN(model, object_field(doc, "", "model", "struct ModelSource"));
  TRY_ASSIGN(file_name, name_field(*model, "model", "fileName"));
  TRY_ASSIGN(url, string_field(*model, "model", "url"));
  TRY_ASSIGN(sha256, string_field(*model, "model", "sha256"));
  TRY_ASSIGN(bytes, u64_field(*model, "model", "bytes"));
  c.model = ModelSource{std::move(file_name), std::move(url), std::move(sha256), bytes};

  TRY_ASSIGN(runtime, object_field(doc, "", "runtime", "struct RuntimeSource"));
  TRY_ASSIGN(release, string_field(*runtime, "runtime", "release"));
  TRY_ASSIGN(directory, name_field(*runtime, "runtime", "directory"));
  TRY_ASSIGN(files, field(*runtime, "runtime", "files"));
  // field() proves only that the key exists; indexing a non-array by number in the loop below
  // would throw. An empty array passes and gives no runtime files.
  if (!files->is_array()) return wrong_type(*files, "a sequence", "runtime.files");
  c.runtime.release = std::move(release);
  c.runtime.directory = std::move(directory);
  for (std::size_t i = 0; i < files->size(); ++i) {
    // The index goes into the path, so a second entry without a name reports "missing field `name`
    // at runtime.files[1]".
    const std::string where = fmt::format("runtime.files[{}]", i);
    const json& item = (*files)[i];
    if (!item.is_object()) return wrong_type(item, "struct RuntimeFile", where);
    TRY_ASSIGN(name, name_field(item, where, "name"));
    TRY_ASSIGN(digest, string_field(item, where, "sha256"));
    c.runtime.files.push_back(RuntimeFile{std::move(name), std::move(digest)});
  }

  TRY_ASSIGN(timeout, u64_field(doc, "", "generationTimeoutSeconds"));
  c.generation_timeout_seconds = timeout;
  return c;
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
  auto doc = json_strict::parse(text);
  if (!doc) return std::unexpected(position_message(doc.error()));
  return decode(*doc);
}

std::expected<LlmConfig, LlmConfigError> load_llm_config(const std::filesystem::path& resource_folder) {
  auto text = read_file(resource_folder / kLlmConfigFileName);
  if (!text) return std::unexpected(LlmConfigError{LlmConfigError::Kind::Read, text.error().message()});
  // Checked before parsing, so that bad encoding in the file becomes Kind::Read; the parser's own
  // UTF-8 error would come out as Kind::Content.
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
  // The result stays inside the model folder because name_field refused absolute names and `..`;
  // operator/ with an absolute right side would discard the folder. A config built without
  // parse_llm_config must keep the same rule.
  return model_folder(data_folder) / config.model.file_name;
}

// Download, clean-up and deletion all find the partial file through this one rule, so they must
// keep using it to agree on the name.
std::filesystem::path partial_download_path(const std::filesystem::path& model_file) {
  std::filesystem::path p = model_file;
  p.replace_extension("part");
  return p;
}

}  // namespace parlowen::llm_model

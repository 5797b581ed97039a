// The dictionary screen's commands; see dictionary_commands.h.
#include "commands/dictionary_commands.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/command_time.h"
#include "commands/error_codes.h"
#include "commands/home_commands.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/private_files.h"
#include "dictionary/csv.h"
#include "dictionary/entry_json.h"
#include "dictionary/store.h"
#include "home/home_state.h"

namespace parlowen::commands {

void PickedFiles::picked_for_open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  open_.insert(path.native());
}
void PickedFiles::picked_for_save(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  save_.insert(path.native());
}
bool PickedFiles::may_open(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return open_.contains(path.native());
}
bool PickedFiles::may_save(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return save_.contains(path.native());
}

namespace {

using dictionary::CsvFailure;
using dictionary::DictionaryStore;
using dictionary::EntryInput;

std::int64_t now_ms() { return unix_ms_or_zero(*system_clock()); }

// Reads the "entry" argument; an object (or array) the entry decoder refuses
// is an argument error.
std::optional<EntryInput> entry_input(Inputs& in) {
  auto raw = in.value("entry");
  if (!raw) return std::nullopt;
  auto input = dictionary::entry_input_from_json(*raw);
  if (!input) in.report_invalid("entry", "EntryInput");
  return input;
}

template <typename T>
void answer(Call& call, const std::expected<T, dictionary::DictionaryError>& result) {
  if (!result) return call.reply->error(dictionary_error_code(result.error()));
  if constexpr (std::is_void_v<T>) {
    call.reply->ok(nullptr);
  } else {
    call.reply->ok(dictionary::entry_to_json(*result));
  }
}

void list_dictionary(Call& call) {
  const auto query = call.in.optional_text("query");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto list = store->search_dictionary(query->value_or(""));
  if (!list) return call.reply->error(dictionary_error_code(list.error()));
  call.reply->ok(dictionary::list_to_json(*list));
}

void add_dictionary_entry(Call& call) {
  const auto entry = entry_input(call.in);
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  answer(call, store->insert_dictionary_row(*entry, now_ms()));
}

void merge_dictionary_entry(Call& call) {
  const auto entry = entry_input(call.in);
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  answer(call, store->merge_into_dictionary(*entry, now_ms()));
}

void find_dictionary_duplicate(Call& call) {
  const auto canonical = call.in.text("canonicalForm");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto found = store->find_duplicate_dictionary_entry(*canonical);
  if (!found) return call.reply->error(dictionary_error_code(found.error()));
  if (!*found) return call.reply->ok(nullptr);
  call.reply->ok(dictionary::entry_to_json(**found));
}

void update_dictionary_entry(Call& call) {
  const auto id = call.in.i64("id");
  const auto entry = entry_input(call.in);
  const auto opened = call.in.text_list("openedVariants");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  answer(call, store->update_dictionary_row(*id, *entry, *opened, now_ms()));
}

void delete_dictionary_entry(Call& call) {
  const auto id = call.in.i64("id");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  answer(call, store->delete_dictionary_row(*id));
}

void set_dictionary_entry_enabled(Call& call) {
  const auto id = call.in.i64("id");
  const auto enabled = call.in.boolean("enabled");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  answer(call, store->set_dictionary_row_enabled(*id, *enabled, now_ms()));
}

void fail_csv(Call& call, CsvFailure::Kind kind, std::uint64_t added = 0) {
  call.reply->error(dictionary::serialize_csv_failure(CsvFailure{kind, added}));
}

// The text logged for a path the user never picked in the dialog.
std::string not_picked_text() { return std::make_error_code(std::errc::permission_denied).message(); }

void import_dictionary_csv(Call& call) {
  const auto path = call.in.text("path");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto picked = call.app.records ? call.app.records->get<PickedFiles>() : nullptr;
  if (picked && !picked->may_open(*path)) {
    log_fmt("辞書の CSV を読めません: {}", not_picked_text());
    return fail_csv(call, CsvFailure::Kind::File);
  }
  const auto bytes = read_file_at_most(*path, dictionary::kMaxImportBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      log_fmt("辞書の CSV を読めません: {}", "CSV が大きすぎます（10 MiB まで）");
      return fail_csv(call, CsvFailure::Kind::TooLarge);
    }
    log_fmt("辞書の CSV を読めません: {}", bytes.error().message());
    return fail_csv(call, CsvFailure::Kind::File);
  }
  const auto result = dictionary::import_dictionary_csv_body(*store, *bytes, now_ms());
  if (!result) return call.reply->error(dictionary::serialize_csv_failure(dictionary::csv_import_failure(result.error())));
  call.reply->ok(dictionary::serialize_import_result(*result));
}

void export_dictionary_csv(Call& call) {
  const auto path = call.in.text("path");
  const auto store = store_input<DictionaryStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto picked = call.app.records ? call.app.records->get<PickedFiles>() : nullptr;
  if (picked && !picked->may_save(*path)) {
    log_fmt("辞書の CSV を書き出せません: {}", not_picked_text());
    return fail_csv(call, CsvFailure::Kind::File);
  }
  const auto entries = store->list_dictionary_entries();
  if (!entries) {
    log_line(dictionary::display_text(entries.error()));
    return fail_csv(call, CsvFailure::Kind::Store);
  }
  const auto body = dictionary::export_dictionary_csv_body(*entries);
  // A symbolic link is refused: writing through it would change a file other
  // than the one the dialog showed, and replacing it would silently cut the
  // user's link and leave its file stale. A file replaced keeps its mode; a
  // new one is the user's alone.
  std::error_code ec;
  const std::filesystem::file_status there = std::filesystem::symlink_status(*path, ec);
  if (there.type() == std::filesystem::file_type::symlink) {
    log_fmt("辞書の CSV を書き出せません: {}", "書き出し先がシンボリックリンクです");
    return fail_csv(call, CsvFailure::Kind::Link);
  }
  const mode_t mode = there.type() == std::filesystem::file_type::regular
                          ? static_cast<mode_t>(there.permissions() & std::filesystem::perms::all)
                          : kPrivateFileMode;
  // Through a temporary beside the target: an interrupted write never leaves
  // the user's file half replaced.
  if (const auto written = replace_file(*path, body.bytes, mode); !written) {
    log_fmt("辞書の CSV を書き出せません: {}", written.error().cause.message());
    return fail_csv(call, CsvFailure::Kind::File);
  }
  call.reply->ok(dictionary::serialize_export_result({entries->size(), body.variants_unreadable}));
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"list_dictionary", CommandKind::Task, list_dictionary},
    {"add_dictionary_entry", CommandKind::Task, add_dictionary_entry},
    {"merge_dictionary_entry", CommandKind::Task, merge_dictionary_entry},
    {"update_dictionary_entry", CommandKind::Task, update_dictionary_entry},
    {"delete_dictionary_entry", CommandKind::Task, delete_dictionary_entry},
    {"set_dictionary_entry_enabled", CommandKind::Task, set_dictionary_entry_enabled},
    {"find_dictionary_duplicate", CommandKind::Task, find_dictionary_duplicate},
    {"import_dictionary_csv", CommandKind::Task, import_dictionary_csv},
    {"export_dictionary_csv", CommandKind::Task, export_dictionary_csv},
});

}  // namespace

std::span<const CommandSpec> dictionary_command_table() { return kCommands; }

bool dispatch_file_dialog(FileDialogs& dialogs, const std::shared_ptr<PickedFiles>& picked, std::string_view name,
                          const nlohmann::json& args, std::shared_ptr<Responder> responder) {
  FileDialogKind kind;
  if (name == "dialog_open")
    kind = FileDialogKind::Open;
  else if (name == "dialog_save")
    kind = FileDialogKind::Save;
  else
    return false;
  auto reply = std::make_shared<Reply>(std::move(responder));
  Inputs in(std::string(name), args, nullptr);
  const auto title = in.optional_text("title");
  const auto suggested = in.optional_text("defaultName");
  if (!in.ok()) {
    reply->error(in.error());
    return true;
  }
  dialogs.choose(kind, title->value_or(""), suggested->value_or(""),
                 [kind, picked, reply](std::optional<std::filesystem::path> chosen) {
                   if (!chosen) return reply->ok(nullptr);
                   if (kind == FileDialogKind::Open)
                     picked->picked_for_open(*chosen);
                   else
                     picked->picked_for_save(*chosen);
                   reply->ok(chosen->string());
                 });
  return true;
}

}  // namespace parlowen::commands

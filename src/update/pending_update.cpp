// The record of an unconfirmed update; see pending_update.h.
#include "update/pending_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/child_environment.h"
#include "common/log.h"
#include "common/process_stat.h"
#include "common/unique_fd.h"
#include "update/package_install.h"
#include "update/update_watch.h"

namespace parlowen::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The record is a few dozen bytes; anything much larger is not one.
constexpr std::size_t kRecordLimit = 4096;

fs::path record_path(const fs::path& root) { return root / kPendingUpdateFile; }

// Whether `name` is a folder of its own beside "current": a plain name of a
// real folder in `root`, not a link that leads elsewhere.
bool version_folder(const fs::path& root, const std::string& name) {
  struct stat info {};
  return plain_name(name) && ::lstat((root / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Something is at the record's place that is not a well-formed record.
struct Malformed {};

// The record in `root`; nullopt when there is none. Only a regular file is
// read (never through a link, never waiting on a FIFO), and only a record
// whose two versions are folders beside "current" is one: "current" is
// pointed at `previous` and its program started, so a name that leads
// anywhere else would start a program from there.
std::expected<std::optional<PendingUpdate>, Malformed> read_record(const fs::path& root) {
  const UniqueFd fd = open_regular_file(record_path(root), O_RDONLY);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Malformed{});
  }
  const auto text = read_fd_at_most(fd.get(), kRecordLimit);
  if (!text) return std::unexpected(Malformed{});
  const json record = json::parse(*text, nullptr, false);
  if (!record.is_object() || !record.contains("version") || !record["version"].is_string() ||
      !record.contains("previous") || !record["previous"].is_string())
    return std::unexpected(Malformed{});
  PendingUpdate pending{record["version"].get<std::string>(), record["previous"].get<std::string>(), {}, {}};
  if (!plain_name(pending.version) || !version_folder(root, pending.previous.string()))
    return std::unexpected(Malformed{});
  for (const auto& [key, field] : {std::pair{"watcher", &PendingUpdate::watcher},
                                   std::pair{"attempt", &PendingUpdate::attempt}}) {
    if (!record.contains(key)) continue;
    const json& process = record[key];
    if (!process.is_object() || !process.contains("pid") || !process["pid"].is_number_unsigned() ||
        process["pid"].get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
        !process.contains("since") || !process["since"].is_number_unsigned())
      return std::unexpected(Malformed{});
    pending.*field = RecordedProcess{process["pid"].get<pid_t>(), process["since"].get<std::uint64_t>()};
  }
  return pending;
}

// Removes whatever is at the record's place (a link itself, not its target).
void remove_record(const fs::path& root) {
  std::error_code ec;
  if (!fs::remove(record_path(root), ec) && ec) {
    log_line("更新の確認待ちの記録を消せませんでした");
    return;
  }
  UniqueFd folder{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder) (void)::fsync(folder.get());
}

// Whether "current" in `root` names the folder `version`.
bool current_names(const fs::path& root, std::string_view version) {
  std::error_code ec;
  return fs::equivalent(root / "current", root / fs::path(version), ec);
}

// Notes this process in `field` of a record naming `version`.
void note_this_process(const fs::path& root, std::string_view version,
                       std::optional<RecordedProcess> PendingUpdate::*field) {
  auto pending = read_pending_update(root);
  if (!pending || pending->version != version) return;
  (*pending).*field = this_process();
  if (!((*pending).*field) || !write_pending_update(root, *pending))
    log_line("更新の確認待ちの記録に書き込めませんでした");
}

// Replaces this process with `program` and `args`; returns when it cannot.
void exec_instead(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = child_environment();
  std::fflush(nullptr);
  ::execve(program.c_str(), null_ended_pointers(argv).data(), null_ended_pointers(env).data());
}

}  // namespace

std::expected<void, UpdaterError> write_pending_update(const fs::path& root, const PendingUpdate& pending) {
  json record = {{"version", pending.version}, {"previous", pending.previous.string()}};
  for (const auto& [key, process] : {std::pair{"watcher", pending.watcher}, std::pair{"attempt", pending.attempt}})
    if (process) record[key] = {{"pid", process->pid}, {"since", process->since}};
  if (!replace_file(record_path(root), record.dump(), 0600)) return std::unexpected(UpdaterError::Io);
  return {};
}

std::optional<PendingUpdate> read_pending_update(const fs::path& root) {
  auto pending = read_record(root);
  return pending ? *pending : std::nullopt;
}

void clear_pending_update(const fs::path& root, std::string_view version) {
  const auto pending = read_pending_update(root);
  if (pending && pending->version == version) remove_record(root);
}

std::optional<RecordedProcess> this_process() {
  const pid_t pid = ::getpid();
  const auto stat = read_process_stat(pid);
  if (!stat) return std::nullopt;
  return RecordedProcess{pid, stat->start_ticks};
}

bool process_runs(const RecordedProcess& process) {
  const auto stat = read_process_stat(process.pid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->start_ticks == process.since;
}

void note_pending_update_watcher(const fs::path& root, std::string_view version) {
  note_this_process(root, version, &PendingUpdate::watcher);
}

void undo_update(const fs::path& root, std::string_view version, const fs::path& previous) {
  std::error_code ec;
  if (current_names(root, version)) {
    bool restored = false;
    if (previous.empty()) {
      restored = fs::remove(root / "current", ec);
    } else {
      restored = point_current_at(root, previous).has_value();
    }
    if (!restored) log_line("更新前の版に current を戻せませんでした");
  }
  clear_pending_update(root, version);
}

std::optional<int> settle_pending_update(const InstallLayout& layout, const std::vector<std::string>& args,
                                         bool watched) {
  const auto record = read_record(layout.root);
  if (!record) {
    log_line("更新の確認待ちの記録が正しくないので、消してそのまま起動します");
    remove_record(layout.root);
    return std::nullopt;
  }
  const auto& pending = *record;
  if (!pending || pending->version != layout.running_version || !current_names(layout.root, pending->version))
    return std::nullopt;

  const auto note_this_start = [&] { note_this_process(layout.root, pending->version, &PendingUpdate::attempt); };
  if (watched) {
    note_this_start();
    return std::nullopt;
  }

  if (pending->attempt && process_runs(*pending->attempt)) return std::nullopt;
  if (!pending->attempt) {
    if (pending->watcher && process_runs(*pending->watcher)) return std::nullopt;
    // The watcher ended before it started this version: watch it again.
    const UpdateWatch watch{layout.root, layout.executable, pending->version, pending->previous,
                            ::getpid(),  kConfirmLimit,     args};
    const fs::path watcher = layout.root / layout.running_version / layout.executable;
    if (spawn_detached(watcher, watch_args(watch), -1)) {
      log_fmt("更新した版 {} の見守りが途中で終わっていたので、見守りながら起動し直します", pending->version);
      return 0;
    }
    log_line("更新した版の見守りを始められないまま起動します");
    note_this_start();
    return std::nullopt;
  }

  log_fmt("更新した版 {} の前の起動が起動を知らせないまま終わっていたので、前の版に戻します", pending->version);
  undo_update(layout.root, pending->version, pending->previous);
  exec_instead(layout.root / pending->previous / layout.executable, args);
  log_line("前の版を起動できませんでした");
  return 1;
}

void confirm_pending_update(const InstallLayout& layout) { clear_pending_update(layout.root, layout.running_version); }

}  // namespace parlowen::update

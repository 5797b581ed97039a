// libarchive reads the package from its file and writes entries to disk with
// paths we have already checked and prefixed with the staging folder's
// canonical path; ARCHIVE_EXTRACT_SECURE_SYMLINKS additionally refuses to
// write through any symbolic link, so an entry can never land behind a link
// made by an earlier entry. Modes are applied under the umask without set-id
// bits (no ARCHIVE_EXTRACT_PERM, no ARCHIVE_EXTRACT_OWNER).
#include "update/package_install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/child_environment.h"
#include "common/exit_hooks.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "update/pending_update.h"
#include "update/semver.h"
#include "update/update_watch.h"


namespace parlowen::update {
namespace {

namespace fs = std::filesystem;

struct ReadDelete {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct WriteDelete {
  void operator()(archive* a) const noexcept { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDelete>;
using ArchiveWriter = std::unique_ptr<archive, WriteDelete>;

// `path` split into components with "." dropped; nullopt when it is absolute
// or climbs with "..".
std::optional<fs::path> safe_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  fs::path out;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view part = path.substr(0, end);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= part;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

// Whether an entry may be written, and where below the staging folder.
std::optional<fs::path> checked_entry(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || archive_entry_hardlink(entry) != nullptr) return std::nullopt;
  auto relative = safe_relative(name);
  if (!relative) return std::nullopt;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return relative;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !safe_relative(target) || safe_relative(target)->empty()) return std::nullopt;
      return relative;
    }
    default:
      return std::nullopt;
  }
}

class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<void, UpdaterError> extract(const PackageFile& package, const fs::path& into) {
  ArchiveReader reader{archive_read_new()};
  ArchiveWriter writer{archive_write_disk_new()};
  if (!reader || !writer) return std::unexpected(UpdaterError::Internal);
  // Only gzip and plain tar: other filters may run external programs.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_none(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) return std::unexpected(UpdaterError::Io);
  if (archive_read_open_fd(reader.get(), package.fd(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(UpdaterError::Archive);

  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(UpdaterError::Archive);
    const auto relative = checked_entry(entry);
    if (!relative) return std::unexpected(UpdaterError::Archive);
    if (relative->empty()) continue;  // the archive's own "./"
    any = true;
    archive_entry_set_pathname(entry, (into / *relative).c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return std::unexpected(UpdaterError::Archive);
    if (archive_entry_size(entry) > 0) {
      for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return std::unexpected(UpdaterError::Archive);
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return std::unexpected(UpdaterError::Io);
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return std::unexpected(UpdaterError::Io);
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return std::unexpected(UpdaterError::Io);
  if (!any) return std::unexpected(UpdaterError::Archive);
  return {};
}

bool sync_filesystem_of(const fs::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return fd && ::syncfs(fd.get()) == 0;
}

// Makes the renames inside `folder` durable.
bool sync_folder(const fs::path& folder) {
  UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

// Once the rename is done the swap has happened: a failed sync then costs
// only its durability across a crash, so it does not turn the swap into a
// failure.
std::expected<void, UpdaterError> point_current_at(const fs::path& root, const fs::path& target) {
  const fs::path temporary = root / (".current-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (ec) return std::unexpected(UpdaterError::Io);
  fs::rename(temporary, root / "current", ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::unexpected(UpdaterError::Io);
  }
  (void)sync_folder(root);
  return {};
}

namespace {

// The speech models are the user's own download, not part of a package: the
// new version gets the running version's files (hard links where the file
// system allows, copies otherwise) and its digest table, unless the package
// brings its own.
bool carry_speech_models(const fs::path& from_version, const fs::path& into_version) {
  const fs::path from = from_version / "resources";
  const fs::path into = into_version / "resources";
  std::error_code ec;
  const auto carry = [&](const fs::path& relative) {
    if (!fs::exists(from / relative, ec) || fs::exists(into / relative, ec)) return true;
    if (fs::is_directory(from / relative, ec)) {
      fs::create_directories(into / relative, ec);
      if (ec) return false;
      for (const auto& entry : fs::recursive_directory_iterator(from / relative, ec)) {
        const fs::path inner = relative / fs::relative(entry.path(), from / relative);
        if (entry.is_directory(ec)) {
          fs::create_directories(into / inner, ec);
        } else if (entry.is_regular_file(ec)) {
          fs::create_hard_link(entry.path(), into / inner, ec);
          if (ec) fs::copy_file(entry.path(), into / inner, ec);
        }
        if (ec) return false;
      }
      return !ec;
    }
    fs::create_directories(into, ec);
    fs::create_hard_link(from / relative, into / relative, ec);
    if (ec) fs::copy_file(from / relative, into / relative, ec);
    return !ec;
  };
  return carry("models") && carry("models.sha256");
}

// Removes the version folders of `root` other than those named in `keep`.
// Only folders whose names are versions go; anything else is left alone.
void remove_older_versions(const fs::path& root, const std::vector<fs::path>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (!it->is_directory(ec) || it->is_symlink(ec) || !parse_semver(name.string())) continue;
    if (std::ranges::find(keep, name) != keep.end()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

class PosixProcessControl final : public ProcessControl {
 public:
  std::expected<void, UpdaterError> start_detached(const fs::path& program,
                                                   const std::vector<std::string>& args) override {
    auto started = spawn_detached(program, args, -1);
    if (!started) return std::unexpected(started.error());
    return {};
  }

  void exit_process(int code) override {
    run_exit_hooks();  // the clipboard goes to a clipboard manager before this version ends
    std::fflush(nullptr);
    ::_exit(code);
  }
};

}  // namespace

std::expected<pid_t, UpdaterError> spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                                                  int pass_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(UpdaterError::InstallerStart);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(UpdaterError::InstallerStart);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);

  std::string path = program.string();
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv = null_ended_pointers(owned);
  std::vector<std::string> env = child_environment();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), null_ended_pointers(env).data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(UpdaterError::InstallerStart);
  return pid;
}

std::shared_ptr<ProcessControl> make_process_control() { return std::make_shared<PosixProcessControl>(); }

std::expected<fs::path, UpdaterError> unpack_package(const PackageFile& package, std::string_view version,
                                                     const InstallLayout& layout) {
  if (!plain_name(version)) return std::unexpected(UpdaterError::BadVersion);
  if (version == layout.running_version) return std::unexpected(UpdaterError::Io);  // never replace the running one
  std::error_code ec;
  const fs::path root = fs::canonical(layout.root, ec);
  if (ec) return std::unexpected(UpdaterError::Io);

  std::string pattern = (root / ".staging-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(UpdaterError::Io);
  StagingFolder staging{pattern};

  if (auto done = extract(package, staging.path()); !done) return std::unexpected(done.error());
  const fs::path executable = staging.path() / layout.executable;
  struct stat st {};
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(UpdaterError::BadPackage);
  if (!carry_speech_models(root / fs::path(layout.running_version), staging.path()))
    return std::unexpected(UpdaterError::Io);
  if (!sync_filesystem_of(staging.path())) return std::unexpected(UpdaterError::Io);

  const fs::path target = root / fs::path(version);
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(UpdaterError::Io);
  fs::rename(staging.path(), target, ec);
  if (ec) return std::unexpected(UpdaterError::Io);
  staging.release();
  if (!sync_folder(root)) return std::unexpected(UpdaterError::Io);
  return target;
}

std::expected<void, UpdaterError> install_package(const PackageFile& package, std::string_view version,
                                                  const InstallLayout& layout, ProcessControl& process,
                                                  const std::function<void()>& before_exit) {
  if (!plain_name(version)) return std::unexpected(UpdaterError::BadVersion);
  std::error_code ec;
  const fs::path root = fs::canonical(layout.root, ec);
  if (ec) return std::unexpected(UpdaterError::Io);
  const fs::path link = root / "current";
  const fs::path target = root / fs::path(version);

  // A version that "current" already names (however the link is written)
  // only needs starting: unpacking again would remove the folder in use.
  const bool already_current = fs::is_directory(target, ec) && fs::equivalent(link, target, ec);
  if (!already_current) {
    auto folder = unpack_package(package, version, layout);
    if (!folder) return std::unexpected(folder.error());
  }

  const fs::path previous = fs::read_symlink(link, ec);
  const bool had_previous = !ec;
  // The version to go back to when the new one does not come up: what
  // "current" named, or else the running one.
  const fs::path rollback =
      had_previous && !already_current ? previous : fs::path(layout.running_version);
  const std::string version_name = target.filename().string();
  if (auto recorded = write_pending_update(root, {version_name, rollback, {}, {}}); !recorded) {
    log_line("更新の確認待ちの記録を書けませんでした");
    return recorded;
  }
  if (before_exit) before_exit();

  if (!already_current)
    if (auto swapped = point_current_at(root, target.filename()); !swapped) {
      clear_pending_update(root, version_name);
      return swapped;
    }

  const UpdateWatch watch{root, layout.executable, version_name, rollback, ::getpid(), kConfirmLimit, layout.args};
  const fs::path watcher =
      layout.running_version.empty() ? fs::path("/proc/self/exe") : root / layout.running_version / layout.executable;
  auto started = process.start_detached(watcher, watch_args(watch));
  if (!started) {
    if (already_current) {
      clear_pending_update(root, version_name);
    } else {
      undo_update(root, version_name, had_previous ? previous : fs::path());
    }
    return started;
  }

  std::vector<fs::path> keep{target.filename()};
  if (!layout.running_version.empty()) keep.emplace_back(layout.running_version);
  if (had_previous) keep.push_back(previous.filename());
  remove_older_versions(root, keep);
  process.exit_process(0);
  return {};
}

}  // namespace parlowen::update

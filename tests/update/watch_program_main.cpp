// A stand-in for an installed version's program in the update's process
// tests: started with --watch-update it is the update's watcher, as the real
// program is. Otherwise it is a start of the version whose folder it sits in
// (<root>/<version>/bin/parlowen): it takes the update's own options and
// settles a pending update as the real program's start does, then
//   - as 1.0.0, the previous version started again, it leaves its arguments
//     ('|' after each) in the file "<first argument>.previous";
//   - as any other version, a new version that never says it is up, it adds
//     "<pid> watched" or "<pid> alone" to "<first argument>.new" and exits
//     with 3, or hangs while "<first argument>.hang" exists.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/pending_update.h"
#include "update/update_watch.h"

namespace {

// Removes "<option> <value>" from `args`; whether it was there.
bool take_option(std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != option) continue;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == parlowen::update::kWatchUpdateOption)
    return parlowen::update::run_update_watch(args);

  (void)take_option(args, "--after-update");
  const bool watched = take_option(args, "--update-confirm-fd");
  const std::filesystem::path version_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  const parlowen::update::InstallLayout layout{version_folder.parent_path(), "bin/parlowen",
                                               version_folder.filename().string(), {}};
  if (const auto code = parlowen::update::settle_pending_update(layout, {args.begin() + 1, args.end()}, watched))
    return *code;
  if (args.size() < 2) return 2;

  if (layout.running_version == "1.0.0") {
    std::string line;
    for (std::size_t i = 1; i < args.size(); ++i) line += args[i] + "|";
    std::ofstream(args[1] + ".previous.tmp") << line;
    std::rename((args[1] + ".previous.tmp").c_str(), (args[1] + ".previous").c_str());
    return 0;
  }
  const std::string start = std::to_string(::getpid()) + (watched ? " watched\n" : " alone\n");
  const int fd = ::open((args[1] + ".new").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size())) return 4;
  ::close(fd);
  while (std::filesystem::exists(args[1] + ".hang")) ::pause();
  return 3;
}

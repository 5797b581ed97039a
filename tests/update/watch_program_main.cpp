// A stand-in for an installed version's program in the update's process
// tests: started with --watch-update it is the update's watcher, as the real
// program is; started otherwise it is a version started again, and leaves its
// arguments ('|' after each) in the file "<first argument>.previous".
#include <fstream>
#include <string>
#include <vector>

#include "update/update_watch.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == parlowen::update::kWatchUpdateOption)
    return parlowen::update::run_update_watch(args);
  if (args.size() < 2) return 2;
  std::string line;
  for (std::size_t i = 1; i < args.size(); ++i) line += args[i] + "|";
  std::ofstream(args[1] + ".previous.tmp") << line;
  std::rename((args[1] + ".previous.tmp").c_str(), (args[1] + ".previous").c_str());
  return 0;
}

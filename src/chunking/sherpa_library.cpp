// The sherpa-onnx library loaded on first use; see sherpa_library.h.
#include "chunking/sherpa_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace parlowen::chunking {
namespace {

struct Library {
  void* handle = nullptr;  // never closed
  std::string error;       // set when handle is NULL
};

// The places the library is looked for, in order: ../lib beside the program
// (the installed layout), the package folder the program was built with, and
// the loader's own search by file name.
std::vector<std::string> library_candidates() {
  std::vector<std::string> paths;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back((exe.parent_path() / ".." / "lib" / kSherpaLibrary).string());
  paths.push_back((std::filesystem::path(PARLOWEN_SHERPA_ONNX_DIR) / kSherpaLibrary).string());
  paths.push_back(kSherpaLibrary);
  return paths;
}

const Library& library() {
  static const Library loaded = [] {
    Library lib;
    for (const std::string& path : library_candidates()) {
      // Files that are not there are passed over; the reason kept is the
      // first failure of a file that is (or of the search by name).
      std::error_code ec;
      if (path.find('/') != std::string::npos && !std::filesystem::exists(path, ec)) continue;
      lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib.handle != nullptr) return lib;
      const char* reason = ::dlerror();
      if (lib.error.empty()) lib.error = reason != nullptr ? reason : path;
    }
    return lib;
  }();
  return loaded;
}

}  // namespace

std::optional<std::string> sherpa_library_error() {
  const Library& lib = library();
  if (lib.handle != nullptr) return std::nullopt;
  return lib.error;
}

void* sherpa_symbol(const char* name) {
  const Library& lib = library();
  return lib.handle != nullptr ? ::dlsym(lib.handle, name) : nullptr;
}

}  // namespace parlowen::chunking

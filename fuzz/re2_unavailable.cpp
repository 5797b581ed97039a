// Debian's RE2 is built for GCC's C++ library, and its constructor from a
// std::string cannot take LLVM's. The fuzz targets that link the rule
// formatting never reach it; this stand-in makes any call stop the run
// loudly instead of failing the link.
#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

re2::RE2::RE2(const std::string& pattern) {
  std::fprintf(stderr, "RE2 is not available in the fuzz build (pattern %s)\n", pattern.c_str());
  std::abort();
}

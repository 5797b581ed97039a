// Process entry.
#include <cstdlib>

#include "common/log.h"

int main() {
  parlowen::log_line("Parlowen");
  return EXIT_SUCCESS;
}

// Prints what the running program's page shows, as the accessibility bus
// reports it (what a screen reader reads): the headings, one per line, or
// with --text the text of every shown element. Usage:
// page_headings APPLICATION-NAME [--text]
// Exit status 1 when no application of that name is on the bus.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool showing(AtspiAccessible* node) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool shown = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) != FALSE;
  g_object_unref(states);
  return shown;
}

bool all_text = false;

void print_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return;
  const int length = atspi_text_get_character_count(text, nullptr);
  if (gchar* chars = length > 0 ? atspi_text_get_text(text, 0, length, nullptr) : nullptr; chars != nullptr) {
    std::printf("%s\n", chars);
    g_free(chars);
  }
  g_object_unref(text);
}

// Depth-first through the shown part of the tree, with a bound on the work.
void print_headings(AtspiAccessible* node, int depth, int& budget) {
  if (depth > 40 || --budget < 0) return;
  const AtspiRole role = atspi_accessible_get_role(node, nullptr);
  if (all_text && role != ATSPI_ROLE_DOCUMENT_WEB && showing(node)) print_text(node);
  if (!all_text && role == ATSPI_ROLE_HEADING && showing(node)) {
    if (gchar* name = atspi_accessible_get_name(node, nullptr); name != nullptr) {
      if (name[0] != '\0') std::printf("%s\n", name);
      g_free(name);
    }
  }
  const int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    print_headings(child, depth + 1, budget);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  all_text = argc == 3 && std::strcmp(argv[2], "--text") == 0;
  if (atspi_init() < 0) return 2;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    gchar* name = atspi_accessible_get_name(app, nullptr);
    if (name != nullptr && std::strcmp(name, argv[1]) == 0) {
      found = true;
      int budget = 20000;
      print_headings(app, 0, budget);
    }
    g_free(name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found ? 0 : 1;
}

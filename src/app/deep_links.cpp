// Picking deep links out of argument lists; see deep_links.h.
#include "app/deep_links.h"

#include <utility>

namespace parlowen::app {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_link(std::string_view arg, std::string_view scheme) {
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (ascii_lower(arg[i]) != ascii_lower(scheme[i])) return false;
  return true;
}
}  // namespace

std::vector<std::string> scheme_links(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> links;
  for (const std::string& arg : args)
    if (is_scheme_link(arg, scheme)) links.push_back(arg);
  return links;
}

std::vector<std::string> DeepLinks::launch_links() const { return scheme_links(launch_args_, kDeepLinkScheme); }

void DeepLinks::on_open_urls(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void DeepLinks::hand_over(const std::vector<std::string>& args) {
  const std::vector<std::string> links = scheme_links(args, kDeepLinkScheme);
  if (links.empty()) return;
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener(links);
}

}  // namespace parlowen::app

// Deep-link routes; see deep_link_routes.h.
#include "app/deep_link_routes.h"

#include <algorithm>

#include "app/deep_links.h"
#include "app/main_window.h"

namespace parlowen::app {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<DeepLinkRoute> parse_deep_link_route(std::string_view scheme, std::string_view link) {
  const std::string_view text = trim_white_space(link);
  const std::string prefix = std::string(scheme) + ":";
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return std::nullopt;

  std::string_view rest = text.substr(prefix.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;

  std::string route(rest);
  std::ranges::transform(route, route.begin(), ascii_lower);
  if (route == "settings") return DeepLinkRoute::Settings;
  return std::nullopt;
}

std::string_view route_name(DeepLinkRoute route) {
  switch (route) {
    case DeepLinkRoute::Settings:
      return "settings";
  }
  return "settings";
}

std::string serialize_deep_link_route(DeepLinkRoute route) {
  return nlohmann::ordered_json(std::string(route_name(route))).dump();
}

void handle_deep_links(const AppHandle& app, std::string_view scheme, const std::vector<std::string>& links) {
  for (const std::string& link : links) {
    const auto route = parse_deep_link_route(scheme, link);
    if (!route) continue;
    focus_main_window(app);
    if (app.shell) (void)app.shell->emit_all("deep-link", nlohmann::ordered_json(std::string(route_name(*route))));
  }
}

void watch_deep_links(const AppHandle& app) {
  if (!app.deep_links) return;
  // The listener outlives start-up inside the service; it keeps only what it
  // needs of the handle, and the records weakly, so the service and the
  // records never keep each other alive.
  app.deep_links->on_open_urls([shell = app.shell, records = std::weak_ptr<Records>(app.records)](
                                   const std::vector<std::string>& urls) {
    AppHandle handle;
    handle.shell = shell;
    handle.records = records.lock();
    handle_deep_links(handle, kDeepLinkScheme, urls);
  });
  const std::vector<std::string> links = app.deep_links->launch_links();
  if (!links.empty()) handle_deep_links(app, kDeepLinkScheme, links);
}

}  // namespace parlowen::app

// Lookups over the embedded page; see page_assets.h.
#include "app/page_assets.h"

#include <algorithm>
#include <utility>

namespace parlowen::app {

// Answers a request for an embedded page file with its bytes and content type. The request path is
// brought to the table's form, found by binary search, and typed by the ending of the stored path.
// A miss gives nullopt, not the fallback type.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : kTypes)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

std::optional<PageAsset> find_page_asset(std::string_view request_path) {
  // One slash at most is dropped: "/" becomes "index.html", while "//index.html" keeps a slash and
  // finds nothing.
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) request_path = "index.html";
  const std::span<const EmbeddedFile> files = embedded_page_files();
  const auto it = std::ranges::lower_bound(files, request_path, {}, &EmbeddedFile::path);
  // The search gives the first path not below the request, which may be another file, so equality
  // is tested too.
  if (it == files.end() || it->path != request_path) return std::nullopt;
  return PageAsset{it->bytes, mime_type_for(it->path)};
}

}  // namespace parlowen::app

#pragma once
// The page (dist/ at build time) built into the program: its files by path,
// with the content type the web view is given for each.
//
// Pure lookups over constant data; any thread.

#include <optional>
#include <span>
#include <string_view>

namespace parlowen::app {

struct EmbeddedFile {
  std::string_view path;  // relative to dist/, "/"-separated, e.g. "assets/app.js"
  std::span<const unsigned char> bytes;
};

// Every embedded file, sorted by path (generated from dist/).
[[nodiscard]] std::span<const EmbeddedFile> embedded_page_files();

struct PageAsset {
  std::span<const unsigned char> bytes;
  std::string_view mime;  // e.g. "text/html; charset=utf-8"
};

// The file for a request path such as "/index.html" or "/assets/app.js": the
// leading "/" is dropped and "" means "index.html". Paths are matched
// exactly, so nothing outside the embedded files can be named. nullopt when
// there is no such file.
[[nodiscard]] std::optional<PageAsset> find_page_asset(std::string_view request_path);

// The page's content-security policy. The page scheme sends it as a header
// with every file, and index.html carries the same text in its meta tag.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "base-uri 'none'; form-action 'none'";

// The content type for a file name by its extension; unknown extensions are
// "application/octet-stream".
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace parlowen::app

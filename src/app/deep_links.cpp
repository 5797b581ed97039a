// Picking deep links out of argument lists; see deep_links.h.
#include "app/deep_links.h"

#include <utility>

#include "common/utf8.h"

namespace parlowen::app {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_scheme_link(std::string_view arg, std::string_view scheme) {
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (ascii_lower(arg[i]) != ascii_lower(scheme[i])) return false;
  return true;
}
}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    const auto decoded = utf8::decode(text.substr(begin, next - begin));
    if (!decoded || decoded->size() != 1 || !is_white_space((*decoded)[0])) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = utf8::decode(text.substr(start, end - start));
    if (!decoded || decoded->size() != 1 || !is_white_space((*decoded)[0])) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> scheme_links(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> links;
  for (const std::string& arg : args)
    if (is_scheme_link(trim_white_space(arg), scheme)) links.push_back(arg);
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

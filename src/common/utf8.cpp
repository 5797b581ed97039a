// UTF-8 helpers; see utf8.h.
#include "common/utf8.h"

namespace parlowen::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]. On success returns the code point and
// sets `len`; on an invalid sequence returns nullopt with `len` = 1.
std::optional<char32_t> decode_one(std::string_view text, std::size_t i, std::size_t& len) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (text.size() - i <= need) return std::nullopt;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  len = need + 1;
  return cp;
}

}  // namespace

bool is_valid(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (!decode_one(text, i, len)) return false;
    i += len;
  }
  return true;
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    auto cp = decode_one(text, i, len);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
    i += len;
  }
  return out;
}

std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    auto cp = decode_one(text, i, len);
    out.push_back(cp ? *cp : kReplacement);
    i += len;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size() * 3);
  for (char32_t cp : cps) append(out, cp);
  return out;
}

std::size_t count(std::string_view text) noexcept {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    (void)decode_one(text, i, len);
    i += len;
    ++n;
  }
  return n;
}

std::size_t byte_offset(std::string_view text, std::size_t index) noexcept {
  std::size_t i = 0;
  while (index > 0 && i < text.size()) {
    std::size_t len = 0;
    (void)decode_one(text, i, len);
    i += len;
    --index;
  }
  return i;
}

std::size_t index_of_byte(std::string_view text, std::size_t offset) noexcept {
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < offset && i < text.size()) {
    std::size_t len = 0;
    (void)decode_one(text, i, len);
    i += len;
    ++n;
  }
  return n;
}

std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  if (begin >= end) return {};
  const std::size_t b = byte_offset(text, begin);
  const std::size_t e = b + byte_offset(text.substr(b), end - begin);
  return text.substr(b, e - b);
}

std::string sanitize(std::string_view text) {
  if (is_valid(text)) return std::string(text);
  return encode(decode_lossy(text));
}

}  // namespace parlowen::utf8

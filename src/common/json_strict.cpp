// Strict JSON reading; see json_strict.h.
//
// nlohmann-json builds the value through a parser callback. The callback keeps
// one set of keys per open object and throws DuplicateKeyFound at the second
// occurrence of a key; it also notes when the outermost value is complete, so
// a parse error after that point is told apart as trailing characters. The
// parser reads through TrackingIterator, which records how far it has read:
// when the callback sees a key, the parser has just consumed its closing
// quote, which places the duplicate in the text.
#include "common/json_strict.h"

#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.h"

namespace parlowen::json_strict {
namespace {

using nlohmann::json;

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, std::size_t* consumed, const char* begin)
      : at_(at), consumed_(consumed), begin_(begin) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
  const char* begin_;
};

struct DuplicateKeyFound {
  std::string key;
  std::size_t closing_quote;  // byte offset in the text
};

// 1-based line and code-point column of byte `offset` (clamped to the text).
JsonError at(JsonErrorKind kind, std::string_view text, std::size_t offset, std::string detail = {}) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  std::size_t line = 1;
  for (char c : before)
    if (c == '\n') ++line;
  return JsonError{kind, line, utf8::count(before.substr(line_start)) + 1, std::move(detail)};
}

// Offset of the first byte that does not start a well-formed sequence.
std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len > text.size() - i || !utf8::is_valid(text.substr(i, len))) return i;
    i += len;
  }
  return text.size();
}

// The opening quote of the JSON string whose closing quote is at `closing`:
// the nearest quote before it that is not escaped (a raw string cannot hold
// an unescaped quote).
std::size_t opening_quote(std::string_view text, std::size_t closing) {
  std::size_t i = closing;
  while (i > 0) {
    --i;
    if (text[i] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return closing;
}

// nlohmann's message without its "[json.exception...] parse error at line L,
// column C: " prefix, which the error carries as numbers instead.
std::string parser_message(const json::parse_error& e) {
  std::string_view what = e.what();
  const auto column = what.find("column ");
  const auto colon = column == std::string_view::npos ? column : what.find(": ", column);
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  return std::string(what);
}

}  // namespace

std::string describe(const JsonError& error) {
  const std::string place = fmt::format("（{} 行 {} 列）", error.line, error.column);
  switch (error.kind) {
    case JsonErrorKind::InvalidUtf8: return "UTF-8 として正しくないバイトがあります" + place;
    case JsonErrorKind::ByteOrderMark: return "先頭にバイト順マークがあります" + place;
    case JsonErrorKind::DuplicateKey: return fmt::format("キー \"{}\" が二度あります{}", error.detail, place);
    case JsonErrorKind::TrailingCharacters: return "JSON の値のあとに余分な文字があります" + place;
    case JsonErrorKind::Syntax: return fmt::format("JSON として読めません{}: {}", place, error.detail);
  }
  std::unreachable();
}

std::expected<json, JsonError> parse(std::string_view text) {
  if (const std::size_t bad = first_invalid_utf8(text); bad != text.size())
    return std::unexpected(at(JsonErrorKind::InvalidUtf8, text, bad));
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(at(JsonErrorKind::ByteOrderMark, text, 0));

  std::size_t consumed = 0;
  std::vector<std::set<std::string>> open_objects;
  bool complete = false;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKeyFound{parsed.get<std::string>(), consumed - 1};
        break;
      case json::parse_event_t::object_end: open_objects.pop_back(); [[fallthrough]];
      case json::parse_event_t::array_end:
      case json::parse_event_t::value:
        if (depth == 0) complete = true;
        break;
      case json::parse_event_t::array_start: break;
    }
    return true;
  };

  const char* begin = text.data();
  try {
    return json::parse(TrackingIterator(begin, &consumed, begin),
                       TrackingIterator(begin + text.size(), &consumed, begin), watch);
  } catch (const DuplicateKeyFound& d) {
    return std::unexpected(
        at(JsonErrorKind::DuplicateKey, text, opening_quote(text, d.closing_quote), d.key));
  } catch (const json::parse_error& e) {
    // e.byte counts the characters read, the offending one included.
    const std::size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    if (complete) return std::unexpected(at(JsonErrorKind::TrailingCharacters, text, offset));
    return std::unexpected(at(JsonErrorKind::Syntax, text, offset, parser_message(e)));
  } catch (const json::out_of_range& e) {
    // A number beyond a double's range ("1e400"), placed at its first
    // character: the parser has read it and the character after it.
    const auto in_number = [](char c) { return std::string_view("0123456789+-.eE").contains(c); };
    std::size_t start = std::min(consumed, text.size());
    if (start > 0 && !in_number(text[start - 1])) --start;
    while (start > 0 && in_number(text[start - 1])) --start;
    std::string_view what = e.what();
    what.remove_prefix(std::min(what.size(), what.find("] ") + 2));
    return std::unexpected(at(JsonErrorKind::Syntax, text, start, std::string(what)));
  }
}

}  // namespace parlowen::json_strict

// Recursive-descent JSON reader with positions; see strict_json.h.
#include "llm_model/strict_json.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "common/utf8.h"

namespace parlowen::llm_model::strict_json {
namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Value, std::string> document() {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (!eof()) return fail("trailing characters");
    return v;
  }

 private:
  bool eof() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }
  Position here() const { return {line_, i_ - line_start_ + 1}; }

  void advance() {
    if (text_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  std::unexpected<std::string> fail(std::string_view message) const {
    return std::unexpected(at(message, here()));
  }

  std::expected<Value, std::string> value(int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    if (eof()) return fail("EOF while parsing a value");
    Value v;
    v.pos = here();
    switch (peek()) {
      case '{': return object(std::move(v), depth);
      case '[': return array(std::move(v), depth);
      case '"': {
        v.kind = Value::Kind::String;
        auto s = string();
        if (!s) return std::unexpected(s.error());
        v.text = std::move(*s);
        return v;
      }
      case 't': return literal(std::move(v), "true", Value::Kind::Bool, true);
      case 'f': return literal(std::move(v), "false", Value::Kind::Bool, false);
      case 'n': return literal(std::move(v), "null", Value::Kind::Null, false);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(std::move(v));
        return fail("expected value");
    }
  }

  std::expected<Value, std::string> literal(Value v, std::string_view word, Value::Kind kind, bool b) {
    for (char c : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      advance();
    }
    v.kind = kind;
    v.boolean = b;
    return v;
  }

  std::expected<Value, std::string> number(Value v) {
    const std::size_t start = i_;
    auto digits = [&] {
      std::size_t n = 0;
      while (!eof() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (peek() == '-') advance();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      if (!eof() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      advance();
      if (digits() == 0) return fail("invalid number");
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return fail("invalid number");
    }
    v.kind = Value::Kind::Number;
    v.text = std::string(text_.substr(start, i_ - start));
    return v;
  }

  std::expected<unsigned, std::string> hex4() {
    unsigned cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      const char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return fail("invalid escape");
      cp = cp * 16 + d;
      advance();
    }
    return cp;
  }

  std::expected<std::string, std::string> string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        advance();
        continue;
      }
      advance();
      if (eof()) return fail("EOF while parsing a string");
      const char e = peek();
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          char32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(i_, 2) != "\\u") return fail("unexpected end of hex escape");
            advance();
            advance();
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  std::expected<Value, std::string> array(Value v, int depth) {
    v.kind = Value::Kind::Array;
    advance();
    skip_ws();
    if (!eof() && peek() == ']') {
      advance();
      v.end = here();
      return v;
    }
    for (;;) {
      skip_ws();
      auto item = value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        v.end = here();
        return v;
      }
      return fail("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> object(Value v, int depth) {
    v.kind = Value::Kind::Object;
    advance();
    skip_ws();
    if (!eof() && peek() == '}') {
      advance();
      v.end = here();
      return v;
    }
    for (;;) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      advance();
      skip_ws();
      auto member = value(depth + 1);
      if (!member) return member;
      v.members.emplace_back(std::move(*key), std::move(*member));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        v.end = here();
        return v;
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool is_integer_literal(std::string_view t) {
  return t.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).document(); }

std::string at(std::string_view message, Position pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Kind::Number:
      return fmt::format("{} `{}`", is_integer_literal(v.text) ? "integer" : "floating point", v.text);
    case Value::Kind::String: return fmt::format("string \"{}\"", v.text);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

std::expected<void, std::string> expect_object(const Value& v, std::string_view record) {
  if (v.kind == Value::Kind::Object) return {};
  return std::unexpected(at(fmt::format("invalid type: {}, expected {}", describe(v), record), v.pos));
}

std::expected<const Value*, std::string> field(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& [name, member] : object.members) {
    if (name != key) continue;
    if (found != nullptr) return std::unexpected(at(fmt::format("duplicate field `{}`", key), member.pos));
    found = &member;
  }
  if (found == nullptr) return std::unexpected(at(fmt::format("missing field `{}`", key), object.end));
  return found;
}

std::expected<std::string, std::string> as_string(const Value& v) {
  if (v.kind == Value::Kind::String) return v.text;
  return std::unexpected(at(fmt::format("invalid type: {}, expected a string", describe(v)), v.pos));
}

std::expected<std::uint64_t, std::string> as_u64(const Value& v) {
  if (v.kind == Value::Kind::Number && is_integer_literal(v.text)) {
    if (v.text.starts_with('-')) {
      if (v.text == "-0") return 0;
      return std::unexpected(at(fmt::format("invalid value: integer `{}`, expected u64", v.text), v.pos));
    }
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
    if (ec == std::errc::result_out_of_range) return std::unexpected(at("number out of range", v.pos));
    if (ec == std::errc() && end == v.text.data() + v.text.size()) return out;
  }
  return std::unexpected(at(fmt::format("invalid type: {}, expected u64", describe(v)), v.pos));
}

}  // namespace parlowen::llm_model::strict_json

/*
 * Reads JSON text strictly into a tree of values and writes such trees back as text. Parsing is
 * recursive descent over one shared offset: value() looks at the next character and hands over to
 * the reader for that kind, and arrays and objects call value() again with a greater depth. The
 * first error ends the parse and is passed up with its offset. Numbers keep their source text, so
 * they are written back unchanged and are turned into integers only by as_index. UTF-8 is checked
 * both when strings are read and when they are quoted.
 */
#include "json.h"

#include <algorithm>
#include <charconv>

namespace shell::json {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not).
std::size_t utf8_sequence(std::string_view text) noexcept {
  // The text must not be empty, as byte 0 is read at once. The cast matters where char is signed:
  // bytes from 0x80 up would compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points beyond
  // U+10FFFF, so both fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // `minimum` catches the overlong forms the lead byte does not show, such as E0 80 80. The bytes
  // E2 82 AC give 0x20AC, which is at least 0x800, so the length is 3.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Does not check its input: the code must be at most U+10FFFF and no surrogate. string() ensures
// that by joining pairs and refusing lone halves.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Sorting the names keeps this O(n log n): a search per member made a page's object of a
// hundred thousand members cost seconds.
bool has_duplicate_names(const Object& members) {
  if (members.size() < 2) return false;
  // The views point into the members' names, so `members` must not change while they are in use.
  // Sorting views leaves the order of the members alone.
  std::vector<std::string_view> names;
  names.reserve(members.size());
  for (const Member& member : members) names.emplace_back(member.name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// State of one parse. `at` never passes text.size(), and after an error it stays where parsing
// stopped, which is what error() reports.
struct Parser {
  std::string_view text;
  Limits limits;
  std::size_t at = 0;

  std::unexpected<std::string> error(std::string_view what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(at));
  }

  void skip_space() noexcept {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  }

  // Moves on only when the whole word matches. At the end of the text substr gives an empty view
  // and the answer is false.
  bool take(std::string_view word) noexcept {
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  // `depth` is the number of arrays and objects already open. With max_depth 1, [] is accepted and
  // [[]] refused. The limit also bounds the recursion here and, for parsed values, in
  // serialize_into.
  std::expected<Value, std::string> value(std::size_t depth) {
    skip_space();
    if (at >= text.size()) return error("unexpected end of text");
    const char c = text[at];
    if (c == '{' || c == '[') {
      if (depth >= limits.max_depth) return error("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Value{std::move(*s)};
    }
    // What follows the word is not looked at here: "truex" yields true, and the caller then fails
    // on the "x".
    if (take("true")) return Value{true};
    if (take("false")) return Value{false};
    if (take("null")) return Value{nullptr};
    if (c == '-' || is_digit(c)) return number();
    return error("unexpected character");
  }

  // Called with `at` on a "-" or a digit, and takes exactly the JSON grammar.
  std::expected<Value, std::string> number() {
    const std::size_t start = at;
    if (text[at] == '-') ++at;
    // A leading zero stands alone. For "012" the number ends after "0" and the caller rejects the
    // "1" that follows.
    if (at < text.size() && text[at] == '0') {
      ++at;
    } else if (at < text.size() && is_digit(text[at])) {
      while (at < text.size() && is_digit(text[at])) ++at;
    } else {
      return error("malformed number");
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at >= text.size() || !is_digit(text[at])) return error("malformed number");
      while (at < text.size() && is_digit(text[at])) ++at;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (at >= text.size() || !is_digit(text[at])) return error("malformed number");
      while (at < text.size() && is_digit(text[at])) ++at;
    }
    // The characters are kept without conversion, so long digit runs and huge exponents lose
    // nothing and cannot overflow.
    return Value{Number{std::string(text.substr(start, at - start))}};
  }

  std::expected<char32_t, std::string> hex4() {
    // The subtraction cannot wrap, since `at` is at most the size.
    if (text.size() - at < 4) return error("short \\u escape");
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at++];
      code <<= 4;
      if (is_digit(c)) {
        code |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return error("malformed \\u escape");
      }
    }
    return code;
  }

  // Returns the decoded text with escapes resolved; on success `at` is behind the closing quote.
  // Also used for member names.
  std::expected<std::string, std::string> string() {
    ++at;  // the opening quote
    std::string out;
    while (true) {
      if (at >= text.size()) return error("unterminated string");
      const char c = text[at];
      if (c == '"') {
        ++at;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in string");
      if (c != '\\') {
        // Copies the complete sequence at once, so a quote or backslash is only ever looked for at
        // the start of a character.
        const std::size_t length = utf8_sequence(text.substr(at));
        if (length == 0) return error("invalid UTF-8");
        out.append(text.substr(at, length));
        at += length;
        continue;
      }
      ++at;
      if (at >= text.size()) return error("unterminated string");
      const char escape = text[at++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto code = hex4();
          if (!code) return std::unexpected(std::move(code.error()));
          if (*code >= 0xDC00 && *code <= 0xDFFF) return error("lone low surrogate");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take("\\u")) return error("lone high surrogate");
            auto low = hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) return error("lone high surrogate");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *code);
          break;
        }
        default:
          return error("unknown escape");
      }
    }
  }

  // `depth` already counts this array and is passed on unchanged to its items. A trailing comma
  // fails, because value() then meets the "]".
  std::expected<Value, std::string> array(std::size_t depth) {
    ++at;
    Array items;
    skip_space();
    if (take("]")) return Value{std::move(items)};
    while (true) {
      auto item = value(depth);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_space();
      if (take("]")) return Value{std::move(items)};
      if (!take(",")) return error("expected \",\" or \"]\"");
    }
  }

  std::expected<Value, std::string> object(std::size_t depth) {
    ++at;
    Object members;
    skip_space();
    if (take("}")) return Value{std::move(members)};
    while (true) {
      skip_space();
      if (at >= text.size() || text[at] != '"') return error("expected a member name");
      // Tested before the name is read, so exactly max_members members are accepted and one more
      // is refused.
      if (members.size() == limits.max_members) return error("too many members");
      auto name = string();
      if (!name) return std::unexpected(std::move(name.error()));
      skip_space();
      if (!take(":")) return error("expected \":\"");
      auto item = value(depth);
      if (!item) return item;
      members.push_back(Member{std::move(*name), std::move(*item)});
      skip_space();
      if (take("}")) {
        // Checked once, when the object closes. It gives each name a single meaning, so find() and
        // a later reader of the serialized text cannot pick different members.
        if (has_duplicate_names(members)) return error("duplicate member name");
        return Value{std::move(members)};
      }
      if (!take(",")) return error("expected \",\" or \"}\"");
    }
  }
};

// Recurses as deep as the value is nested. Number text is copied unchecked, so a Number built by
// hand must already hold valid JSON.
void serialize_into(std::string& out, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value.data)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value.data)) {
    out += *b ? "true" : "false";
  } else if (const Number* n = std::get_if<Number>(&value.data)) {
    out += n->text;
  } else if (const std::string* s = std::get_if<std::string>(&value.data)) {
    out += quote(*s);
  } else if (const Array* a = std::get_if<Array>(&value.data)) {
    out += '[';
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i != 0) out += ',';
      serialize_into(out, (*a)[i]);
    }
    out += ']';
  } else if (const Object* o = std::get_if<Object>(&value.data)) {
    out += '{';
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (i != 0) out += ',';
      out += quote((*o)[i].name);
      out += ':';
      serialize_into(out, (*o)[i].value);
    }
    out += '}';
  }
}

}  // namespace

// The whole text must be one value, with only white space around it.
std::expected<Value, std::string> parse(std::string_view text, Limits limits) {
  Parser parser{text, limits};
  auto result = parser.value(0);
  if (!result) return result;
  parser.skip_space();
  if (parser.at != text.size()) return parser.error("text after the value");
  return result;
}

// Returns null when the name is absent. The pointer is into `object` and is valid only while that
// stays unchanged.
const Value* find(const Object& object, std::string_view name) noexcept {
  for (const Member& member : object) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> as_index(const Number& number) noexcept {
  const std::string& text = number.text;
  // 2^53 - 1 is 9007199254740991, which has 16 digits. Sixteen digits always fit in 64 bits, so
  // from_chars below cannot overflow and its result needs no test.
  if (text.empty() || text.size() > 16) return std::nullopt;
  for (char c : text) {
    // Refuses signs, fractions and exponents by their spelling, so "1.0" and "1e3" are not indexes
    // although their values are whole.
    if (!is_digit(c)) return std::nullopt;
  }
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > (std::uint64_t{1} << 53) - 1) return std::nullopt;
  return value;
}

std::string serialize(const Value& value) {
  std::string out;
  serialize_into(out, value);
  return out;
}

// Accepts any bytes, including invalid UTF-8.
std::string quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else if (c >= 0x80) {
      // Valid sequences are copied as they are, not escaped. After a bad byte only that byte is
      // skipped, so valid text behind it survives.
      const std::size_t length = utf8_sequence(text.substr(at));
      if (length == 0) {
        out += "\\ufffd";  // not UTF-8: replaced, so the output is always valid JSON
        ++at;
        continue;
      }
      out.append(text.substr(at, length));
      at += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  out += '"';
  return out;
}

}  // namespace shell::json

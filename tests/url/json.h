// A small JSON reader for the URL test data: enough for the web-platform-tests files, strict
// enough to refuse a file that is damaged. Strings come out as UTF-8; an unpaired surrogate
// escape becomes U+FFFD, as a browser makes it when it turns the text into a URL.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

// Declared ahead because the two containers below name Value while Value itself holds them.
struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

// Arrays and objects sit behind shared pointers, so a copied Value shares them with the original
// instead of duplicating the tree. The accessors return nullptr for another type, which lets
// callers test and read in one step.
struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      data = nullptr;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Array* array() const {
    const auto* a = std::get_if<std::shared_ptr<Array>>(&data);
    return a != nullptr ? a->get() : nullptr;
  }
  const Object* object() const {
    const auto* o = std::get_if<std::shared_ptr<Object>>(&data);
    return o != nullptr ? o->get() : nullptr;
  }
  // The member `key` of an object, or nullptr.
  const Value* find(std::string_view key) const {
    // Members keep their file order and duplicates are not merged, so the first member of that
    // name wins.
    if (const Object* o = object()) {
      for (const auto& [name, value] : *o) {
        if (name == key) return &value;
      }
    }
    return nullptr;
  }
  bool is_true() const {
    // A missing match is false as well: the string "true" or the number 1 does not count.
    const bool* b = std::get_if<bool>(&data);
    return b != nullptr && *b;
  }
};

// A recursive-descent parser that moves pos_ through the text; a failure anywhere ends the whole
// parse. It holds only a view, so the text must outlive it, and one Reader serves for one
// document.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> document() {
    auto value = parse_value(0);
    skip_space();
    // Anything but white space after the value refuses the document: "1 2" stops at the 2.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // Skips white space even when the character does not match, so after a failed take pos_ may have
  // moved up to the next token.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word: in "nullx" the x is left for the caller, which refuses
  // it as neither a separator nor the end.
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Value> parse_value(int depth) {
    // Bounds the recursion so that deep nesting cannot exhaust the stack. The outermost value has
    // depth 0, so 65 nested arrays still parse and a 66th is refused.
    if (depth > 64) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::nullopt;
      return Value{std::move(*s)};
    }
    if (c == '[') return parse_array(depth);
    if (c == '{') return parse_object(depth);
    if (take_word("null")) return Value{nullptr};
    if (take_word("true")) return Value{true};
    if (take_word("false")) return Value{false};
    return parse_number();
  }

  std::optional<Value> parse_number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (start == pos_) return std::nullopt;
    // stod throws for a run that is no number, such as "-", and for one beyond the range of
    // double, such as 1e999; both count as damage.
    try {
      return Value{std::stod(std::string(text_.substr(start, pos_ - start)))};
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<Value> parse_array(int depth) {
    // Steps over the bracket that parse_value() saw but did not consume.
    ++pos_;
    auto array = std::make_shared<Array>();
    if (take(']')) return Value{array};
    // A comma must be followed by another value, so "[1,]" fails when parse_value() meets the
    // bracket.
    do {
      auto item = parse_value(depth + 1);
      if (!item) return std::nullopt;
      array->push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return Value{array};
  }

  std::optional<Value> parse_object(int depth) {
    ++pos_;
    auto object = std::make_shared<Object>();
    if (take('}')) return Value{object};
    do {
      // Needed because parse_string() expects the quote right at pos_.
      skip_space();
      auto key = parse_string();
      if (!key || !take(':')) return std::nullopt;
      auto item = parse_value(depth + 1);
      if (!item) return std::nullopt;
      object->emplace_back(std::move(*key), std::move(*item));
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return Value{object};
  }

  // Reads four digits of either case, the first being the highest: "00e9" gives 0xE9. On a bad
  // digit pos_ stays in the middle, so the caller must fail or restore it.
  std::optional<unsigned> parse_hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate; parse_string() sees to both. U+00E9
  // becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    const auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (cp < 0x80) {
      byte(cp);
    } else if (cp < 0x800) {
      byte(0xC0 | (cp >> 6));
      byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      byte(0xE0 | (cp >> 12));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    } else {
      byte(0xF0 | (cp >> 18));
      byte(0x80 | ((cp >> 12) & 0x3F));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::string> parse_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Bytes outside escapes are copied unchanged, so UTF-8 in the file passes through without
        // being checked.
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = parse_hex4();
          if (!unit) return std::nullopt;
          std::uint32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t saved = pos_;
            pos_ += 2;
            auto low = parse_hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = saved;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append_utf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }
};

// Reads and parses a whole file; empty when it cannot be read or is not JSON.
inline std::optional<Value> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  // The temporary string lives until the end of this statement, long enough for the view in
  // Reader; the returned values own their strings.
  return Reader(content.str()).document();
}

}  // namespace json

// A download's file name under the file system's rules.
#include "shell/download_name.h"

#include <array>
#include <cstdint>

namespace shell {
namespace {

constexpr std::size_t max_name_units = 255;
constexpr std::size_t max_kept_extension = 32;  // longer: no extension, just a long name
constexpr char32_t invalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code_point;
  std::size_t size;  // bytes taken from the input
};

// One UTF-8 sequence; a byte that starts none is `invalid` of size 1.
Decoded decode_one(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return {invalid, 1};
  }
  if (text.size() < size) return {invalid, 1};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {invalid, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {invalid, 1};
  }
  return {value, size};
}

bool is_separator(char c, FileNameRules rules) {
  return c == '/' || (rules == FileNameRules::windows && c == '\\');
}

bool is_forbidden(char32_t c, FileNameRules rules) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // controls, C1 included
  if (rules != FileNameRules::windows) return false;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// How much of the name's limit `c` uses: bytes on POSIX, UTF-16 units on Windows.
std::size_t units(char32_t c, std::size_t bytes, FileNameRules rules) {
  if (rules == FileNameRules::posix) return bytes;
  return c > 0xFFFF ? 2 : 1;
}

std::size_t name_units(std::string_view name, FileNameRules rules) {
  std::size_t total = 0;
  while (!name.empty()) {
    const Decoded d = decode_one(name);
    total += units(d.code_point, d.size, rules);
    name.remove_prefix(d.size);
  }
  return total;
}

// The longest start of `name` (valid UTF-8) that uses at most `limit` units.
std::string_view cut_to(std::string_view name, std::size_t limit, FileNameRules rules) {
  std::size_t used = 0;
  std::size_t bytes = 0;
  while (bytes < name.size()) {
    const Decoded d = decode_one(name.substr(bytes));
    const std::size_t u = units(d.code_point, d.size, rules);
    if (used + u > limit) break;
    used += u;
    bytes += d.size;
  }
  return name.substr(0, bytes);
}

void trim_trailing_dots_and_spaces(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows gives these names to devices, with any extension and in any case ("nul.txt", "Com1").
bool is_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = ascii_upper(c);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",   "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : plain) {
    if (base == device) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = std::string_view(base).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view number = std::string_view(base).substr(3);
  // A digit, or the superscript one, two or three that Windows counts as digits here.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

// `name` cut to at most `limit` units at a character, its extension kept when it is short.
std::string shortened(std::string name, std::size_t limit, FileNameRules rules) {
  if (name_units(name, rules) <= limit) return name;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 &&
      name_units(std::string_view(name).substr(dot), rules) <= max_kept_extension) {
    extension = std::string_view(name).substr(dot);
  }
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  std::string cut(cut_to(stem, limit - name_units(extension, rules), rules));
  cut.append(extension);
  return cut;
}

}  // namespace

std::optional<std::string> safe_download_name(std::string_view proposed, FileNameRules rules) {
  std::size_t start = proposed.size();
  while (start > 0 && !is_separator(proposed[start - 1], rules)) --start;
  std::string_view last = proposed.substr(start);

  std::string name;
  name.reserve(last.size());
  while (!last.empty()) {
    const Decoded d = decode_one(last);
    if (d.code_point == invalid || is_forbidden(d.code_point, rules)) {
      name += '_';
    } else {
      name.append(last.substr(0, d.size));
    }
    last.remove_prefix(d.size);
  }
  const std::size_t limit = max_name_units - download_number_room;
  name = shortened(std::move(name), limit, rules);
  if (rules == FileNameRules::windows) {
    trim_trailing_dots_and_spaces(name);  // Windows would drop them and name another file
    if (is_device_name(name)) {
      name.insert(0, 1, '_');
      name = shortened(std::move(name), limit, rules);
      trim_trailing_dots_and_spaces(name);
    }
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace shell

// A download's file name from any bytes a server may send, under both systems' rules: one name
// the folder can hold (UTF-8 text, no separator, control or forbidden character, within the
// length with room for a number, no Windows device name or trailing dot or space), and the same
// name when asked again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/download_name.h"

namespace {

constexpr std::size_t limit = 255 - shell::download_number_room;

// Code points of `text`, or -1 when it is not UTF-8; `units` counts UTF-16 units.
long count_code_points(std::string_view text, std::size_t& units) {
  long count = 0;
  units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t size = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                       : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (size == 0 || i + size > text.size()) return -1;
    char32_t value = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return -1;
      value = (value << 6) | (next & 0x3F);
    }
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < lowest[size] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) return -1;  // no controls either
    units += value > 0xFFFF ? 2 : 1;
    ++count;
    i += size;
  }
  return count;
}

bool is_device(std::string name) {
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (name == device) return true;
  }
  return name.size() >= 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
         ((name.size() == 4 && name[3] >= '0' && name[3] <= '9') || name.substr(3) == "\u00B9" ||
          name.substr(3) == "\u00B2" || name.substr(3) == "\u00B3");
}

void check(std::string_view proposed, shell::FileNameRules rules) {
  const auto name = shell::safe_download_name(proposed, rules);
  if (!name) return;
  const bool windows = rules == shell::FileNameRules::windows;
  if (name->empty() || *name == "." || *name == "..") std::abort();
  std::size_t units = 0;
  if (count_code_points(*name, units) < 0) std::abort();
  if ((windows ? units : name->size()) > limit) std::abort();
  const std::string_view forbidden = windows ? std::string_view("/\\<>:\"|?*") : "/";
  if (name->find_first_of(forbidden) != std::string::npos) std::abort();
  if (windows && (name->back() == '.' || name->back() == ' ' || is_device(*name))) std::abort();
  if (shell::safe_download_name(*name, rules) != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view proposed(reinterpret_cast<const char*>(data), size);
  check(proposed, shell::FileNameRules::posix);
  check(proposed, shell::FileNameRules::windows);
  return 0;
}

// Domain to ASCII through the system's IdnToAscii. Windows implements IDNA 2003 here, not UTS 46,
// so a few rare domains come out differently from the URL Standard: "ß" becomes "ss", zero-width
// joiners are dropped instead of checked, code points that Unicode 3.2 did not know are taken
// as they are, and empty labels or labels over 63 bytes fail even without `be_strict`.
#include <windows.h>

#include "idna.h"
#include "utf.h"

namespace shell::url_detail {

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const auto input = win32::to_utf16(domain);
  if (!input || input->empty()) return std::nullopt;
  // Lookups may use code points that Unicode 3.2 did not assign yet (the query form of IDNA).
  const DWORD flags = IDN_ALLOW_UNASSIGNED | (be_strict ? IDN_USE_STD3_ASCII_RULES : 0);
  const int input_length = static_cast<int>(input->size());
  const int needed = IdnToAscii(flags, input->data(), input_length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  if (IdnToAscii(flags, input->data(), input_length, ascii.data(), needed) != needed) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(ascii.size());
  for (const wchar_t c : ascii) {
    if (c == L'\0' || c > 0x7F) return std::nullopt;
    // Labels already in their ASCII form ("XN--...") come back as they were given.
    const char byte = static_cast<char>(c);
    out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
  }
  return out;
}

}  // namespace shell::url_detail

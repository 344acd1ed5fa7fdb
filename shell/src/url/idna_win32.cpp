// Domain to ASCII on Windows: through the system's ICU (icu.dll, Windows 10 1903 and later) and
// its UTS 46 implementation, with the options of the Linux build, so that both platforms agree.
// Where icu.dll is missing, through IdnToAscii, which implements IDNA 2003 instead: there a few
// rare domains come out differently from the URL Standard: "ß" becomes "ss", zero-width joiners
// are dropped instead of checked, code points that Unicode 3.2 did not know are taken as they
// are, and empty labels or labels over 63 bytes fail even without `be_strict`. IdnToAscii passes
// "xn--" labels through unchecked, so there they are decoded and checked here.
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "idna.h"
#include "utf.h"

namespace shell::url_detail {
namespace {

// The few pieces of ICU's C API (unicode/uidna.h, unicode/utypes.h) used here; icu.dll exports
// them under their plain names.
struct UIDNA;
using UErrorCode = int;
constexpr UErrorCode u_zero_error = 0;
constexpr UErrorCode u_buffer_overflow_error = 15;
constexpr bool u_failure(UErrorCode code) { return code > u_zero_error; }
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
constexpr std::uint32_t uidna_use_std3_rules = 0x2;
constexpr std::uint32_t uidna_check_bidi = 0x4;
constexpr std::uint32_t uidna_check_contextj = 0x8;
constexpr std::uint32_t uidna_nontransitional_to_ascii = 0x10;
// ICU always checks hyphens and DNS lengths; without `be_strict` those checks are off.
constexpr std::uint32_t hyphen_errors = 0x8 | 0x10 | 0x20;  // leading, trailing, 3rd and 4th
constexpr std::uint32_t length_errors = 0x1 | 0x2 | 0x4;    // empty label, label, domain

using OpenUts46 = UIDNA*(__cdecl*)(std::uint32_t options, UErrorCode* status);
using NameToAscii = std::int32_t(__cdecl*)(const UIDNA* idna, const char* name, std::int32_t length,
                                           char* dest, std::int32_t capacity, UIDNAInfo* info,
                                           UErrorCode* status);

// The system's UTS 46 objects, one per flag set, opened once and kept for the process (an
// opened object is immutable, so every thread may use it).
struct SystemIcu {
  NameToAscii name_to_ascii = nullptr;
  const UIDNA* lenient = nullptr;
  const UIDNA* strict = nullptr;
};

template <typename Function>
Function find_export(HMODULE module, const char* name) {
  FARPROC found = GetProcAddress(module, name);
  // Through void(*)(): the function type that converts to any other without a warning.
  return found == nullptr ? nullptr
                          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

SystemIcu load_system_icu() {
  // From the system folder only: an icu.dll beside the executable or on the path is never used.
  HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return {};
  const auto open = find_export<OpenUts46>(module, "uidna_openUTS46");
  SystemIcu icu;
  icu.name_to_ascii = find_export<NameToAscii>(module, "uidna_nameToASCII_UTF8");
  if (open == nullptr || icu.name_to_ascii == nullptr) return {};
  const std::uint32_t options =
      uidna_check_bidi | uidna_check_contextj | uidna_nontransitional_to_ascii;
  UErrorCode status = u_zero_error;
  icu.lenient = open(options, &status);
  if (u_failure(status)) return {};
  status = u_zero_error;
  icu.strict = open(options | uidna_use_std3_rules, &status);
  if (u_failure(status) || icu.lenient == nullptr || icu.strict == nullptr) return {};
  return icu;
}

const SystemIcu& system_icu() {
  static const SystemIcu icu = load_system_icu();
  return icu;
}

std::optional<std::string> icu_to_ascii(const SystemIcu& icu, std::string_view domain,
                                        bool be_strict) {
  if (domain.size() > INT32_MAX / 4) return std::nullopt;
  const UIDNA* idna = be_strict ? icu.strict : icu.lenient;
  const auto input_length = static_cast<std::int32_t>(domain.size());
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = u_zero_error;
    UIDNAInfo info{static_cast<std::int16_t>(sizeof(UIDNAInfo)), 0, 0, 0, 0, 0};
    const std::int32_t length =
        icu.name_to_ascii(idna, domain.data(), input_length, out.data(),
                          static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == u_buffer_overflow_error && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (u_failure(status) || length < 0 || static_cast<std::size_t>(length) > out.size()) {
      return std::nullopt;
    }
    std::uint32_t errors = info.errors;
    if (!be_strict) errors &= ~(hyphen_errors | length_errors);
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Lookups may use code points that Unicode 3.2 did not assign yet (the query form of IDNA).
DWORD idna2003_flags(bool be_strict) {
  return IDN_ALLOW_UNASSIGNED | (be_strict ? IDN_USE_STD3_ASCII_RULES : 0);
}

std::optional<std::wstring> idn_to_ascii(std::wstring_view input, DWORD flags) {
  if (input.empty() || input.size() > INT_MAX) return std::nullopt;
  const int input_length = static_cast<int>(input.size());
  const int needed = IdnToAscii(flags, input.data(), input_length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  if (IdnToAscii(flags, input.data(), input_length, ascii.data(), needed) != needed) {
    return std::nullopt;
  }
  return ascii;
}

int punycode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// The code points that a Punycode label body (after "xn--", lower case) stands for (RFC 3492
// decoding), or nothing when it is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view body) {
  constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  std::u32string out;
  std::size_t at = 0;
  if (const std::size_t delimiter = body.rfind('-'); delimiter != std::string_view::npos) {
    for (const char c : body.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out.push_back(static_cast<char32_t>(c));
    }
    at = delimiter + 1;
  }
  std::uint64_t n = 128, bias = 72, i = 0;
  while (at < body.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = base;; k += base) {
      if (at >= body.size()) return std::nullopt;
      const int digit = punycode_digit(body[at++]);
      if (digit < 0) return std::nullopt;
      i += static_cast<std::uint64_t>(digit) * w;
      const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
      if (i > 0x7FFFFFFF) return std::nullopt;  // overflow: no such code point
      if (static_cast<std::uint64_t>(digit) < t) break;
      w *= base - t;
      if (w > 0x7FFFFFFF) return std::nullopt;
    }
    const std::uint64_t points = out.size() + 1;
    std::uint64_t delta = old_i == 0 ? (i - old_i) / damp : (i - old_i) / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    bias = k + (base - tmin + 1) * delta / (delta + skew);
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::wstring utf16_of(std::u32string_view points) {
  std::wstring out;
  for (const char32_t c : points) {
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

// IDNA 2003's bidi rule for a label: one with right-to-left characters has no left-to-right ones
// and begins and ends with a right-to-left character. IdnToAscii itself does not check it
// everywhere (Wine's does not).
bool keeps_bidi_rule(const std::wstring& label) {
  if (label.empty() || label.size() > INT_MAX) return false;
  std::vector<WORD> types(label.size());
  if (!GetStringTypeW(CT_CTYPE2, label.data(), static_cast<int>(label.size()), types.data())) {
    return false;
  }
  bool right_to_left = false;
  bool left_to_right = false;
  for (const WORD type : types) {
    right_to_left = right_to_left || type == C2_RIGHTTOLEFT;
    left_to_right = left_to_right || type == C2_LEFTTORIGHT;
  }
  if (!right_to_left) return true;
  return !left_to_right && types.front() == C2_RIGHTTOLEFT && types.back() == C2_RIGHTTOLEFT;
}

// Whether an "xn--" label (lower case) holds what UTS 46 accepts there: valid Punycode of a label
// with a non-ASCII code point that does not itself start with "xn--", whose code points IDNA 2003
// allows (no controls, no prohibited or, with `flags`, unassigned ones) and whose bidi rule holds.
bool is_valid_punycode_label(std::string_view label, DWORD flags) {
  const auto decoded = punycode_decode(label.substr(4));
  if (!decoded || decoded->empty()) return false;
  bool non_ascii = false;
  for (const char32_t c : *decoded) non_ascii = non_ascii || c >= 0x80;
  if (!non_ascii) return false;
  if (decoded->size() >= 4 && decoded->compare(0, 4, U"xn--") == 0) return false;
  const std::wstring unicode = utf16_of(*decoded);
  return keeps_bidi_rule(unicode) && idn_to_ascii(unicode, flags).has_value();
}

std::optional<std::string> idna2003_to_ascii(std::string_view domain, bool be_strict) {
  const auto input = win32::to_utf16(domain);
  if (!input) return std::nullopt;
  const DWORD flags = idna2003_flags(be_strict);
  const auto ascii = idn_to_ascii(*input, flags);
  if (!ascii) return std::nullopt;
  std::string out;
  out.reserve(ascii->size());
  for (const wchar_t c : *ascii) {
    if (c == L'\0' || c > 0x7F) return std::nullopt;
    // Labels already in their ASCII form ("XN--...") come back as they were given.
    const char byte = static_cast<char>(c);
    out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
  }
  // The labels IdnToAscii made are sound; those that came as "xn--" were passed through.
  for (std::size_t start = 0; start <= out.size();) {
    std::size_t end = out.find('.', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view label = std::string_view(out).substr(start, end - start);
    if (label.starts_with("xn--") && !is_valid_punycode_label(label, flags)) return std::nullopt;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (const SystemIcu& icu = system_icu(); icu.name_to_ascii != nullptr) {
    return icu_to_ascii(icu, domain, be_strict);
  }
  return idna2003_to_ascii(domain, be_strict);
}

}  // namespace shell::url_detail

// Domain to ASCII on Windows: through the system's ICU (icu.dll, Windows 10 1903 and later) and
// its UTS 46 implementation, with the options of the Linux build, so that both platforms agree.
// Where icu.dll is missing, through IdnToAscii, which implements IDNA 2003 instead: there a few
// rare domains come out differently from the URL Standard: "ß" becomes "ss", zero-width joiners
// are dropped instead of checked, code points that Unicode 3.2 did not know are taken as they
// are, and empty labels or labels over 63 bytes fail even without `be_strict`.
#include <windows.h>

#include <cstdint>
#include <string>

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

std::optional<std::string> idna2003_to_ascii(std::string_view domain, bool be_strict) {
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

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (const SystemIcu& icu = system_icu(); icu.name_to_ascii != nullptr) {
    return icu_to_ascii(icu, domain, be_strict);
  }
  return idna2003_to_ascii(domain, be_strict);
}

}  // namespace shell::url_detail

// Domain to ASCII through ICU's UTS 46 implementation.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "idna.h"

namespace shell::url_detail {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

IdnaHandle open_idna(bool be_strict) {
  std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  if (be_strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  IdnaHandle idna{uidna_openUTS46(options, &status)};
  if (U_FAILURE(status)) return nullptr;
  return idna;
}

// ICU always checks hyphens and DNS lengths; without `be_strict` those checks are off.
constexpr std::uint32_t hyphen_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t length_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

#if U_ICU_VERSION_MAJOR_NUM < 76
// UTS 46 for Unicode 16 maps or ignores some characters that older ICU data (Unicode 15 and
// before) disallows or maps otherwise. Applying those few mappings first gives the current
// results for every character the older data knows. Characters assigned after its Unicode
// version stay disallowed there, and so does U+1806, which is now valid as itself.
struct Remap {
  char32_t first;
  char32_t last;
  char32_t target;  // the replacement of `first`, offset alike for the rest; 0 when ignored
};
constexpr std::array<Remap, 18> newer_mappings = {{
    {0x04C0, 0x04C0, 0x04CF},
    {0x10A0, 0x10C5, 0x2D00},
    {0x115F, 0x1160, 0},
    {0x17B4, 0x17B5, 0},
    {0x180E, 0x180E, 0},
    {0x1E9E, 0x1E9E, 0x00DF},
    {0x2061, 0x2063, 0},
    {0x206A, 0x206F, 0},
    {0x2132, 0x2132, 0x214E},
    {0x2183, 0x2183, 0x2184},
    {0x3164, 0x3164, 0},
    {0xFFA0, 0xFFA0, 0},
    {0x1D173, 0x1D17A, 0},
    {0x2F868, 0x2F868, 0x36FC},
    {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE},
    {0x2F9BF, 0x2F9BF, 0x45D7},
}};

void append_utf8(std::string& out, char32_t cp) {
  const auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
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

// Rewrites the well-formed UTF-8 `domain` with the newer mappings; empty when none applies.
std::optional<std::string> apply_newer_mappings(std::string_view domain) {
  std::optional<std::string> out;
  for (std::size_t i = 0; i < domain.size();) {
    const auto lead = static_cast<unsigned char>(domain[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = lead;
    if (length > 1) cp &= char32_t{0x7F} >> length;
    for (std::size_t k = 1; k < length && i + k < domain.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    }
    const auto* remap =
        std::find_if(newer_mappings.begin(), newer_mappings.end(),
                     [cp](const Remap& r) { return cp >= r.first && cp <= r.last; });
    if (remap != newer_mappings.end()) {
      if (!out) out.emplace(domain.substr(0, i));
      if (remap->target != 0) append_utf8(*out, remap->target + (cp - remap->first));
    } else if (out) {
      out->append(domain.substr(i, length));
    }
    i += length;
  }
  return out;
}
#endif

// Without CheckHyphens a label may still not begin with "xn--" once decoded ("xn--xn--a--gua"
// is Punycode of "xn--a-ä"). ICU reports such a label only as a hyphen in places 3 and 4,
// which the URL rules allow, so the decoded labels are looked at here.
bool decodes_to_xn_label(const UIDNA* idna, std::string_view ascii_domain) {
  std::string unicode(ascii_domain.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length = uidna_nameToUnicodeUTF8(
      idna, ascii_domain.data(), static_cast<std::int32_t>(ascii_domain.size()), unicode.data(),
      static_cast<std::int32_t>(unicode.size()), &info, &status);
  if (U_FAILURE(status) || length < 0) return true;
  unicode.resize(static_cast<std::size_t>(length));
  for (std::size_t start = 0; start <= unicode.size();) {
    if (unicode.compare(start, 4, "xn--") == 0) return true;
    const std::size_t dot = unicode.find('.', start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // A UTS 46 object is immutable once opened, so one per flag set serves every thread.
  static const IdnaHandle lenient = open_idna(false);
  static const IdnaHandle strict = open_idna(true);
  const UIDNA* idna = be_strict ? strict.get() : lenient.get();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
#if U_ICU_VERSION_MAJOR_NUM < 76
  const std::optional<std::string> remapped = apply_newer_mappings(domain);
  if (remapped) domain = *remapped;
#endif

  const auto input_length = static_cast<std::int32_t>(domain.size());
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), input_length, out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    std::uint32_t errors = info.errors;
    if (!be_strict) errors &= ~(hyphen_errors | length_errors);
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (!be_strict && (info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 &&
        decodes_to_xn_label(idna, out)) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace shell::url_detail

// The web-platform-tests URL data, run through shell::Url as the browsers' own test pages do.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "json.h"
#include "shell/url.h"

namespace {

const std::string wpt_dir = KW_WPT_DIR;

// The array a data file holds; empty, with a failure, when the file is absent or damaged.
std::optional<json::Array> load(const std::string& name) {
  const std::string path = wpt_dir + "/" + name;
  if (!std::ifstream(path)) {
    ADD_FAILURE() << path << " is missing: the conformance data is part of the tree";
    return std::nullopt;
  }
  const auto document = json::read_file(path);
  const json::Array* array = document ? document->array() : nullptr;
  if (array == nullptr) {
    ADD_FAILURE() << path << " is not a JSON array";
    return std::nullopt;
  }
  return *array;
}

std::string show(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The string member `key` of a case, or nullptr when it is absent or not a string.
const std::string* text(const json::Value& item, std::string_view key) {
  const json::Value* value = item.find(key);
  return value != nullptr ? value->string() : nullptr;
}

struct Tally {
  int ran = 0;
  int passed = 0;
  int newer = 0;
  int punycode = 0;  // expected to succeed in the data, to fail by the current rules
};

// A case of the data that expects an ASCII host with an "xn--" label unchanged, where UTS 46
// fails it (tests/url/punycode_cases.json says why for each).
struct PunycodeCase {
  std::string file;
  std::string input;
  std::optional<std::string> base;
  bool seen = false;
};

std::vector<PunycodeCase> punycode_cases(const std::string& file) {
  const std::string path = std::string(KW_URL_TEST_DIR) + "/punycode_cases.json";
  const auto document = json::read_file(path);
  const json::Value* cases = document ? document->find("cases") : nullptr;
  if (cases == nullptr || cases->array() == nullptr) {
    ADD_FAILURE() << path << " is missing or holds no \"cases\" array";
    return {};
  }
  std::vector<PunycodeCase> out;
  for (const json::Value& item : *cases->array()) {
    const std::string* in = text(item, "file");
    const std::string* input = text(item, "input");
    if (in == nullptr || input == nullptr) {
      ADD_FAILURE() << path << ": an entry without \"file\" or \"input\"";
      continue;
    }
    if (*in != file) continue;
    const std::string* base = text(item, "base");
    out.push_back({*in, *input, base != nullptr ? std::optional(*base) : std::nullopt});
  }
  return out;
}

// Marks and returns the entry for a case that the data expects to succeed, if there is one.
bool is_punycode_case(std::vector<PunycodeCase>& cases, const std::string& input,
                      const std::string* base) {
  for (PunycodeCase& c : cases) {
    if (c.input == input && c.base.has_value() == (base != nullptr) &&
        (base == nullptr || *c.base == *base)) {
      c.seen = true;
      return true;
    }
  }
  return false;
}

void expect_all_seen(const std::vector<PunycodeCase>& cases) {
  for (const PunycodeCase& c : cases) {
    EXPECT_TRUE(c.seen) << "punycode_cases.json: " << c.file << " has no case " << show(c.input)
                        << " that expects success: remove the entry";
  }
}

TEST(UrlConformance, UrlTestData) {
  const auto document = load("urltestdata.json");
  if (!document) return;

  auto corrections = punycode_cases("urltestdata.json");
  Tally tally;
  for (const json::Value& item : *document) {
    if (item.object() == nullptr) continue;  // a comment
    const std::string* input = text(item, "input");
    if (input == nullptr) {
      ADD_FAILURE() << "a case without an input";
      continue;
    }
    const std::string* base = text(item, "base");
    const json::Value* failure = item.find("failure");
    bool expect_failure = failure != nullptr && failure->is_true();
    if (!expect_failure && is_punycode_case(corrections, *input, base)) {
      expect_failure = true;
      ++tally.punycode;
    }
    ++tally.ran;

    // A base that does not parse makes the case a failure: parse(input, text) reports it.
    const auto url = base != nullptr ? shell::Url::parse(*input, *base) : shell::Url::parse(*input);
    const std::string where =
        "input " + show(*input) + " base " + (base != nullptr ? show(*base) : "null");
    if (expect_failure) {
      if (url) {
        ADD_FAILURE() << where << ": parsed as " << url->href() << ", expected failure";
      } else {
        ++tally.passed;
      }
      continue;
    }
    if (!url) {
      ADD_FAILURE() << where << ": failed with " << shell::describe(url.error());
      continue;
    }
    bool ok = true;
    const auto check = [&](const char* key, std::string_view actual) {
      const std::string* expected = text(item, key);
      if (expected == nullptr) return;
      if (actual != *expected) {
        ok = false;
        ADD_FAILURE() << where << ": " << key << " is " << show(actual) << ", expected "
                      << show(*expected);
      }
    };
    check("href", url->href());
    check("protocol", url->protocol());
    check("username", url->username());
    check("password", url->password());
    check("host", url->host());
    check("hostname", url->hostname());
    check("port", url->port());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    check("origin", url->origin());
    if (ok) ++tally.passed;
  }
  std::cout << "urltestdata.json: ran " << tally.ran << " cases, " << tally.passed << " passed ("
            << tally.punycode << " expected to fail by punycode_cases.json)\n";
  EXPECT_GT(tally.ran, 0) << "urltestdata.json holds no cases";
  expect_all_seen(corrections);
}

// True when `text` (UTF-8) holds a code point that the ICU in use does not know: a character
// assigned after its Unicode version. Noncharacters, which no version assigns, do not count.
bool has_unknown_code_point(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    UChar32 c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (u_charType(c) == U_UNASSIGNED && !u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT)) {
      return true;
    }
  }
  return false;
}

// The code points of a Punycode string (RFC 3492), or none when it does not decode.
std::optional<std::u32string> punycode_decode(std::string_view text) {
  constexpr std::uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
  std::u32string out;
  const std::size_t delimiter = text.rfind('-');
  if (delimiter != std::string_view::npos) {
    for (const char c : text.substr(0, delimiter)) out.push_back(static_cast<unsigned char>(c));
    text.remove_prefix(delimiter + 1);
  }
  std::uint64_t n = 128, i = 0, bias = 72;
  for (std::size_t p = 0; p < text.size();) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = base;; k += base) {
      if (p == text.size()) return std::nullopt;
      const char c = static_cast<char>(text[p++] | 0x20);
      const std::uint64_t digit = c >= 'a' && c <= 'z' ? std::uint64_t(c - 'a')
                                  : c >= '0' && c <= '9' ? std::uint64_t(c - '0' + 26)
                                                         : base;
      if (digit >= base) return std::nullopt;
      i += digit * w;
      const std::uint64_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
      if (digit < t) break;
      w *= base - t;
      if (i > 0x10FFFF * (out.size() + 1) || w > 0x10FFFF) return std::nullopt;
    }
    std::uint64_t delta = old_i == 0 ? (i - old_i) / damp : (i - old_i) / 2;
    delta += delta / (out.size() + 1);
    bias = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
      delta /= base - t_min;
      bias += base;
    }
    bias += (base * delta) / (delta + skew);
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    if (n > 0x10FFFF) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// True when an "xn--" label of the ASCII `domain` decodes to a code point that the ICU in use
// does not know.
bool decodes_to_unknown_code_point(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.size() > 4 && (label.substr(0, 4) == "xn--" || label.substr(0, 4) == "XN--")) {
      if (const auto decoded = punycode_decode(label.substr(4))) {
        for (const char32_t c : *decoded) {
          const auto cp = static_cast<UChar32>(c);
          if (u_charType(cp) == U_UNASSIGNED &&
              !u_hasBinaryProperty(cp, UCHAR_NONCHARACTER_CODE_POINT)) {
            return true;
          }
        }
      }
    }
    start = dot + 1;
  }
  return false;
}

bool is_ascii_with_punycode_label(std::string_view domain) {
  if (!std::all_of(domain.begin(), domain.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  for (std::size_t start = 0; start < domain.size();) {
    const std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// True when the case's own UTS 46 error codes (its comment, as in "C1; V6; U1 (ignored)") hold
// one that is not ignored for URLs.
bool has_uts46_error(const json::Value& item) {
  const std::string* comment = text(item, "comment");
  if (comment == nullptr) return false;
  std::string_view rest = *comment;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    std::string_view code = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
    if (!code.empty() && code.find("(ignored)") == std::string_view::npos) return true;
  }
  return false;
}

// Host cases run as the browsers' test pages run them: "https://" + input + "/x". With
// `newer_than_icu`, a case that expects a host made of characters the linked ICU predates is
// counted apart, not run: no mapping can make such a character valid there. With
// `uts46_codes`, a case whose comment holds a UTS 46 error code must fail: the data keeps some
// ASCII "xn--" hosts unchanged whose own codes say UTS 46 refuses them.
void run_host_cases(const std::string& file, bool newer_than_icu, bool uts46_codes) {
  const auto document = load(file);
  if (!document) return;

  auto corrections = punycode_cases(file);
  Tally tally;
  for (const json::Value& item : *document) {
    if (item.object() == nullptr) continue;
    const std::string* input = text(item, "input");
    if (input == nullptr) {
      ADD_FAILURE() << "a case without an input";
      continue;
    }
    const std::string* output = text(item, "output");  // null: the host must not parse
    if (input->empty()) continue;                      // no URL has an empty special host
    if (output != nullptr &&
        ((uts46_codes && is_ascii_with_punycode_label(*input) && has_uts46_error(item)) ||
         is_punycode_case(corrections, *input, nullptr))) {
      output = nullptr;
      ++tally.punycode;
    }
    if (newer_than_icu && output != nullptr &&
        (has_unknown_code_point(*input) || decodes_to_unknown_code_point(*input))) {
      ++tally.newer;
      continue;
    }
    ++tally.ran;
    const auto url = shell::Url::parse("https://" + *input + "/x");
    if (output == nullptr) {
      if (url) {
        ADD_FAILURE() << show(*input) << ": host " << url->host() << ", expected failure";
      } else {
        ++tally.passed;
      }
      continue;
    }
    const std::string& expected = *output;
    if (!url) {
      ADD_FAILURE() << show(*input) << ": failed with " << shell::describe(url.error())
                    << ", expected " << expected;
      continue;
    }
    if (url->host() == expected && url->hostname() == expected && url->pathname() == "/x" &&
        url->href() == "https://" + expected + "/x") {
      ++tally.passed;
    } else {
      ADD_FAILURE() << show(*input) << ": href " << url->href() << ", expected host " << expected;
    }
  }
  std::cout << file << ": ran " << tally.ran << " cases, " << tally.passed << " passed";
  if (tally.punycode > 0) {
    std::cout << " (" << tally.punycode << " expected to fail: an \"xn--\" label that UTS 46 "
              << "refuses, the data expecting it unchanged)";
  }
  if (tally.newer > 0) {
    std::cout << "; " << tally.newer << " not run: they need characters newer than ICU "
              << U_ICU_VERSION << " knows";
  }
  std::cout << "\n";
  EXPECT_GT(tally.ran, 0) << file << " holds no cases";
  expect_all_seen(corrections);
}

TEST(UrlConformance, ToAscii) { run_host_cases("toascii.json", false, false); }

// UTS 46 cases, prepared for URLs by the web-platform-tests (hyphen, length and STD3 cases
// left out).
TEST(UrlConformance, IdnaTestV2) { run_host_cases("IdnaTestV2.json", true, true); }

}  // namespace

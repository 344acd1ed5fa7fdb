// The web-platform-tests URL data, run through shell::Url as the browsers' own test pages do.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uvernum.h>

#include <iostream>
#include <string>

#include "json.h"
#include "shell/url.h"

namespace {

const std::string wpt_dir = KW_WPT_DIR;

// The array a data file holds; empty when the file is absent (or, with a failure, damaged).
std::optional<json::Array> load(const std::string& name) {
  const std::string path = wpt_dir + "/" + name;
  if (!std::ifstream(path)) return std::nullopt;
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
};

TEST(UrlConformance, UrlTestData) {
  const auto document = load("urltestdata.json");
  if (HasFailure()) return;
  if (!document) GTEST_SKIP() << "no urltestdata.json in " << wpt_dir << ": conformance skipped";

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
    const bool expect_failure = failure != nullptr && failure->is_true();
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
  std::cout << "urltestdata.json: ran " << tally.ran << " cases, " << tally.passed << " passed\n";
  EXPECT_GT(tally.ran, 0) << "urltestdata.json holds no cases";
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

// Host cases run as the browsers' test pages run them: "https://" + input + "/x". With
// `newer_than_icu`, a case that expects a host made of characters the linked ICU predates is
// counted apart, not run: no mapping can make such a character valid there.
void run_host_cases(const std::string& file, bool newer_than_icu) {
  const auto document = load(file);
  if (::testing::Test::HasFailure()) return;
  if (!document) GTEST_SKIP() << "no " << file << " in " << wpt_dir << ": conformance skipped";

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
    if (newer_than_icu && output != nullptr && has_unknown_code_point(*input)) {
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
  if (tally.newer > 0) {
    std::cout << "; " << tally.newer << " not run: they need characters newer than ICU "
              << U_ICU_VERSION << " knows";
  }
  std::cout << "\n";
  EXPECT_GT(tally.ran, 0) << file << " holds no cases";
}

TEST(UrlConformance, ToAscii) { run_host_cases("toascii.json", false); }

// UTS 46 cases, prepared for URLs by the web-platform-tests (hyphen, length and STD3 cases
// left out).
TEST(UrlConformance, IdnaTestV2) { run_host_cases("IdnaTestV2.json", true); }

}  // namespace

// What the rest of the program relies on from shell::Url, beyond the conformance data.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "full_parse.h"
#include "json.h"
#include "shell/url.h"

namespace {

using shell::Url;
using shell::UrlError;

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Parses `input` with and without the one-pass route for common addresses; both must give the
// same URL, part for part, or the same error.
void expect_route_agrees(std::string_view input, const Url* base = nullptr) {
  const auto routed = Url::parse(input, base);
  const auto full = shell::url_detail::parse_without_shortcut(input, base);
  ASSERT_EQ(routed.has_value(), full.has_value()) << input;
  if (!routed) {
    EXPECT_EQ(routed.error(), full.error()) << input;
    return;
  }
  EXPECT_EQ(routed->href(), full->href()) << input;
  const std::pair<std::string_view, std::string_view> parts[] = {
      {routed->protocol(), full->protocol()}, {routed->username(), full->username()},
      {routed->password(), full->password()}, {routed->host(), full->host()},
      {routed->hostname(), full->hostname()}, {routed->port(), full->port()},
      {routed->pathname(), full->pathname()}, {routed->search(), full->search()},
      {routed->hash(), full->hash()}};
  for (const auto& [a, b] : parts) EXPECT_EQ(a, b) << input;
  EXPECT_EQ(routed->port_number(), full->port_number()) << input;
  EXPECT_EQ(routed->has_host(), full->has_host()) << input;
  EXPECT_EQ(routed->has_opaque_path(), full->has_opaque_path()) << input;
  EXPECT_EQ(routed->is_special(), full->is_special()) << input;
}

TEST(Url, GettersAreViewsIntoHrefInOrder) {
  const char* const inputs[] = {
      "https://user:pa%20ss@www.kringwijzer.nl:8443/a/b?q=1#frag",
      "https://kringwijzer.nl",
      "http://[::1]:80/",
      "file:///C:/dir/file.txt",
      "about:blank",
      "data:text/plain,hallo#x",
      "mailto:info@kringwijzer.nl?subject=Vraag",
      "sc://:pw@host?",
      "web+demo:/.//not-a-host/",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value());
    const std::string_view href = url->href();
    const std::string_view parts[] = {url->protocol(), url->username(), url->password(),
                                      url->hostname(), url->port(),     url->pathname(),
                                      url->search(),   url->hash()};
    const char* previous_end = href.data();
    for (const std::string_view part : parts) {
      EXPECT_TRUE(inside(part, href));
      EXPECT_GE(part.data(), previous_end) << "component out of order: " << part;
      if (!part.empty()) previous_end = part.data() + part.size();
    }
    EXPECT_TRUE(inside(url->scheme(), href));
    EXPECT_TRUE(inside(url->host(), href));
    EXPECT_EQ(url->host().data(), url->hostname().data());
    EXPECT_EQ(url->scheme().data(), href.data());
  }
}

TEST(Url, CopiesAndMovesKeepTheirViews) {
  auto parsed = Url::parse("https://kringwijzer.nl/pad?x#y");
  ASSERT_TRUE(parsed.has_value());
  const Url copy = *parsed;
  const Url moved = std::move(*parsed);
  for (const Url* url : {&copy, &moved}) {
    EXPECT_TRUE(inside(url->hostname(), url->href()));
    EXPECT_TRUE(inside(url->pathname(), url->href()));
    EXPECT_EQ(url->hostname(), "kringwijzer.nl");
    EXPECT_EQ(url->pathname(), "/pad");
    EXPECT_EQ(url->search(), "?x");
    EXPECT_EQ(url->hash(), "#y");
  }
  EXPECT_EQ(copy, moved);
}

struct HostCase {
  const char* input;
  const char* href;
  const char* hostname;
};

// The forms in which the navigation rule sees hosts: lower case, ASCII, IP literals
// normalized, trailing dot kept, port and credentials apart.
TEST(Url, HostsAreNormalized) {
  const HostCase cases[] = {
      {"HTTPS://KringWijzer.NL", "https://kringwijzer.nl/", "kringwijzer.nl"},
      {"https://WWW.kringwijzer.nl/Pad/Naar", "https://www.kringwijzer.nl/Pad/Naar",
       "www.kringwijzer.nl"},
      {"https://kringwijzer.nl./", "https://kringwijzer.nl./", "kringwijzer.nl."},
      {"https://%6Bringwijzer.nl/", "https://kringwijzer.nl/", "kringwijzer.nl"},
      {"https://kringwijzer.nl@evil.example/", "https://kringwijzer.nl@evil.example/",
       "evil.example"},
      {"https://user:pw@kringwijzer.nl:443/", "https://user:pw@kringwijzer.nl/", "kringwijzer.nl"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://ÖBB.at/", "https://xn--bb-eka.at/", "xn--bb-eka.at"},
      {"https://\xEF\xBD\x8B\xEF\xBD\x92.nl/", "https://kr.nl/", "kr.nl"},  // full-width "kr"
      {"https://kringwijzer\xE3\x80\x82nl/", "https://kringwijzer.nl/", "kringwijzer.nl"},
      {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://017700000001/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://3232235777/", "https://192.168.1.1/", "192.168.1.1"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/", "[::1]"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]"},
      {"https://[1:0::]/", "https://[1::]/", "[1::]"},
      {"https://[0:1:0:1:0:1:0:1]/", "https://[0:1:0:1:0:1:0:1]/", "[0:1:0:1:0:1:0:1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << shell::describe(url.error());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->scheme(), "https");
  }
}

struct ErrorCase {
  const char* input;
  UrlError error;
};

TEST(Url, FailuresSayWhy) {
  const ErrorCase cases[] = {
      {"kringwijzer.nl/pad", UrlError::missing_scheme},
      {"https://", UrlError::invalid_host},
      {"https://kring wijzer.nl/", UrlError::invalid_host},
      {"https://kringwijzer%2Enl%00/", UrlError::invalid_host},
      {"https://xn--a.\xC3\x9F/", UrlError::invalid_host},  // invalid Punycode beside Unicode
      {"https://1.2.3.256/", UrlError::invalid_ipv4},
      {"https://0x100000000/", UrlError::invalid_ipv4},
      {"https://[::1/", UrlError::invalid_ipv6},
      {"https://[1:2:3:4:5:6:7:8:9]/", UrlError::invalid_ipv6},
      {"https://kringwijzer.nl:65536/", UrlError::invalid_port},
      {"https://kringwijzer.nl:8o/", UrlError::invalid_port},
      {"https://user@/", UrlError::host_with_credentials_or_port_missing_host},
      {"https://:443/", UrlError::host_with_credentials_or_port_missing_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), c.error) << shell::describe(url.error());
  }
}

// A host with an "xn--" label goes through UTS 46 like any other domain, so its Punycode must
// decode to a valid label; hosts without such a label are only lower-cased. Checked against
// Node's URL except where Node's UTS 46 predates the current rules (marked).
TEST(Url, PunycodeLabelsAreChecked) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: the parse fails with invalid_host
  };
  const Case cases[] = {
      {"https://xn--a.nl/", nullptr},  // "a" is not Punycode of anything
      {"https://xn--bcher-kva.de/", "https://xn--bcher-kva.de/"},
      {"https://XN--BCHER-KVA.DE/", "https://xn--bcher-kva.de/"},
      {"https://Xn--Zca.nl/", "https://xn--zca.nl/"},
      {"https://www.xn--a.nl/", nullptr},
      {"https://kringwijzer.xn--a/", nullptr},
      {"https://xn--bcher-kva.de.:8443/", "https://xn--bcher-kva.de.:8443/"},
      {"https://xn--zca.xn--zca/", "https://xn--zca.xn--zca/"},
      {"https://xn--ls8h.nl/", "https://xn--ls8h.nl/"},    // U+1F4A9
      {"https://xn--1ug.nl/", nullptr},                    // U+200D alone: CheckJoiners
      {"https://xn--zn7c.nl/", nullptr},                   // U+FFFD: disallowed
      {"https://xn--a-yoc.nl/", nullptr},                  // "a" then an Arabic letter: CheckBidi
      {"https://xn--4dbc.example/", "https://xn--4dbc.example/"},  // Hebrew only: bidi holds
      {"https://xn--.nl/", nullptr},                       // decodes to nothing
      {"https://xn--ascii-.nl/", nullptr},                 // decodes to ASCII (Node accepts)
      {"https://xn--xn--a--gua.pt/", nullptr},             // decodes to "xn--a-ä" (Node accepts)
      {"https://xn--ab--c.nl/", nullptr},                  // "ab--c" is not Punycode
      {"https://%78n--a.nl/", nullptr},                    // percent-decoded first
      {"https://%58N--bcher-kva.de/", "https://xn--bcher-kva.de/"},
      {"file://xn--a/p", nullptr},
      {"https://xn-a.nl/", "https://xn-a.nl/"},  // no "xn--" label: only lower-cased
      {"https://axn--a.nl/", "https://axn--a.nl/"},
      {"sc://xn--a/", "sc://xn--a/"},  // an opaque host is no domain
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    if (c.href == nullptr) {
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error(), UrlError::invalid_host) << shell::describe(url.error());
    } else {
      ASSERT_TRUE(url.has_value()) << shell::describe(url.error());
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

// Inputs at the edges of the parser's one-pass route for common addresses (case, ports,
// empty parts, percent-encoding, dot segments, backslashes, tabs, non-ASCII, number hosts,
// credentials, long schemes): each must give what the full rules give. Results as Node's URL.
TEST(Url, CommonAddressesAndTheirNeighbours) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://KringWijzer.NL/Agenda?Q=1#F", "https://kringwijzer.nl/Agenda?Q=1#F"},
      {"web+DEMO-Scheme:Hallo", "web+demo-scheme:Hallo"},
      {"MAILTO:Info@Kringwijzer.nl", "mailto:Info@Kringwijzer.nl"},
      {"https://kringwijzer.nl:0443/", "https://kringwijzer.nl/"},
      {"https://kringwijzer.nl:/", "https://kringwijzer.nl/"},
      {"https://kringwijzer.nl:65535", "https://kringwijzer.nl:65535/"},
      {"ws://h:80/", "ws://h/"},
      {"ftp://h:21", "ftp://h/"},
      {"http://h:443/", "http://h:443/"},
      {"https://kringwijzer.nl?x", "https://kringwijzer.nl/?x"},
      {"https://kringwijzer.nl#x", "https://kringwijzer.nl/#x"},
      {"https://kringwijzer.nl/a b\"<>`{}", "https://kringwijzer.nl/a%20b%22%3C%3E%60%7B%7D"},
      {"https://kringwijzer.nl/?a b'\"<>", "https://kringwijzer.nl/?a%20b%27%22%3C%3E"},
      {"sc:ab?c d'", "sc:ab?c%20d'"},
      {"https://kringwijzer.nl/#a b`", "https://kringwijzer.nl/#a%20b%60"},
      {"data:,a\x01" "b#\x7F", "data:,a%01b#%7F"},
      {"https://kringwijzer.nl/a/./b/../c", "https://kringwijzer.nl/a/c"},
      {"https://kringwijzer.nl/a/%2e%2E/b", "https://kringwijzer.nl/b"},
      {"https://kringwijzer.nl/a/.b/%7E", "https://kringwijzer.nl/a/.b/%7E"},
      {"https://kringwijzer.nl\\a\\b", "https://kringwijzer.nl/a/b"},
      {"https://kringwijzer.nl/\ta\nb", "https://kringwijzer.nl/ab"},
      {"https://kringwijzer.nl/\xC3\xA9?\xC3\xA9#\xC3\xA9",
       "https://kringwijzer.nl/%C3%A9?%C3%A9#%C3%A9"},
      {"https://192.168.0.1/", "https://192.168.0.1/"},
      {"https://kringwijzer.1/", nullptr},
      {"https:kringwijzer.nl", "https://kringwijzer.nl/"},
      {"https:///kringwijzer.nl", "https://kringwijzer.nl/"},
      {"sc://h/p", "sc://h/p"},
      {"https://h_x-y.nl/", "https://h_x-y.nl/"},
      {"https://user@kringwijzer.nl/", "https://user@kringwijzer.nl/"},
      {"https://[::1]/", "https://[::1]/"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    expect_route_agrees(input);
    const auto url = Url::parse(input);
    if (href == nullptr) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value()) << shell::describe(url.error());
    EXPECT_EQ(url->href(), href);
  }
}

// Every conformance input, and each of them with its case flipped and with the common
// separators appended, through both routes.
TEST(Url, OnePassRouteAgreesWithTheFullRules) {
  const std::string path = std::string(KW_WPT_DIR) + "/urltestdata.json";
  const auto document = json::read_file(path);
  const json::Array* cases = document ? document->array() : nullptr;
  ASSERT_NE(cases, nullptr) << path << " is missing or not a JSON array";
  int compared = 0;
  for (const json::Value& item : *cases) {
    const json::Value* input_value = item.find("input");
    const std::string* input = input_value != nullptr ? input_value->string() : nullptr;
    if (input == nullptr) continue;
    const json::Value* base_value = item.find("base");
    const std::string* base_text = base_value != nullptr ? base_value->string() : nullptr;
    std::optional<Url> base;
    if (base_text != nullptr) {
      auto parsed = Url::parse(*base_text);
      if (!parsed) continue;
      base = std::move(*parsed);
    }
    std::string flipped = *input;
    for (char& c : flipped) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string& text : {*input, flipped, *input + "/", *input + "?", *input + "#",
                                    *input + ":1", *input + "/x/../y?q#f"}) {
      expect_route_agrees(text, base ? &*base : nullptr);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(Url, EveryErrorHasItsOwnDescription) {
  const UrlError errors[] = {UrlError::missing_scheme,
                             UrlError::invalid_base,
                             UrlError::invalid_host,
                             UrlError::invalid_ipv4,
                             UrlError::invalid_ipv6,
                             UrlError::invalid_port,
                             UrlError::host_with_credentials_or_port_missing_host,
                             UrlError::too_long,
                             UrlError::out_of_memory};
  std::set<std::string_view> seen;
  for (const UrlError error : errors) {
    const std::string_view text = shell::describe(error);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, shell::describe(static_cast<UrlError>(255)));
    EXPECT_TRUE(seen.insert(text).second) << "shared description: " << text;
  }
}

TEST(Url, BaseGivenAsText) {
  const auto resolved = Url::parse("../b?x", "https://kringwijzer.nl/a/c/d");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->href(), "https://kringwijzer.nl/a/b?x");

  const auto bad_base = Url::parse("/pad", "not a url");
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_EQ(bad_base.error(), UrlError::invalid_base);

  // An absolute input needs no base, but a base that fails still fails the parse.
  const auto absolute = Url::parse("https://kringwijzer.nl/", "::");
  ASSERT_FALSE(absolute.has_value());
  EXPECT_EQ(absolute.error(), UrlError::invalid_base);

  const auto opaque_base = Url::parse("pad", "mailto:info@kringwijzer.nl");
  ASSERT_FALSE(opaque_base.has_value());
  EXPECT_EQ(opaque_base.error(), UrlError::missing_scheme);
}

TEST(Url, PortsAndFlags) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    bool has_host;
    bool opaque_path;
    bool special;
    const char* origin;
  };
  const Case cases[] = {
      {"https://kringwijzer.nl:443/", std::nullopt, true, false, true, "https://kringwijzer.nl"},
      {"https://kringwijzer.nl:0/", 0, true, false, true, "https://kringwijzer.nl:0"},
      {"http://kringwijzer.nl:443/", 443, true, false, true, "http://kringwijzer.nl:443"},
      {"wss://h:00080/", 80, true, false, true, "wss://h:80"},
      {"file:///etc/hosts", std::nullopt, true, false, true, "null"},
      {"about:blank", std::nullopt, false, true, false, "null"},
      {"data:,x", std::nullopt, false, true, false, "null"},
      {"blob:https://kringwijzer.nl/1234", std::nullopt, false, true, false,
       "https://kringwijzer.nl"},
      {"sc://h:21/", 21, true, false, false, "null"},
      {"sc:/p", std::nullopt, false, false, false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->port_number(), c.port);
    EXPECT_EQ(url->port(), c.port ? std::to_string(*c.port) : "");
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url->is_special(), c.special);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

// Bytes that are not UTF-8 read as U+FFFD, as a browser decodes them; a tab inside a sequence
// breaks it before tabs are dropped.
TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://kringwijzer.nl/\xFF", "https://kringwijzer.nl/%EF%BF%BD"},
      {"https://kringwijzer.nl/\xC3", "https://kringwijzer.nl/%EF%BF%BD"},
      {"https://kringwijzer.nl/\xC3\t\xA9", "https://kringwijzer.nl/%EF%BF%BD%EF%BF%BD"},
      {"https://kringwijzer.nl/\xE2\x82", "https://kringwijzer.nl/%EF%BF%BD"},
      {"https://kringwijzer.nl/\xED\xA0\x80", "https://kringwijzer.nl/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://kringwijzer.nl/?\xC0\xAF", "https://kringwijzer.nl/?%EF%BF%BD%EF%BF%BD"},
      {"sc://\xF0\x9F\x98/", "sc://%EF%BF%BD/"},
      {std::string("https://kringwijzer.nl/\0x", 25), "https://kringwijzer.nl/%00x"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    const auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), href);
  }
  EXPECT_FALSE(Url::parse("https://kringwijzer\xFF.nl/").has_value());
}

TEST(Url, LongInputs) {
  std::string input = "https://kringwijzer.nl/";
  input.resize(shell::max_url_input_size, 'a');
  const auto longest = Url::parse(input);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->pathname().size(), shell::max_url_input_size - 22);

  input.push_back('a');
  const auto too_long = Url::parse(input);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), UrlError::too_long);

  // Every byte percent-encoded: the result is three times the input and still consistent.
  std::string spaces = "https://kringwijzer.nl/";
  spaces.append(shell::max_url_input_size - spaces.size() - 1, '"');
  spaces.push_back('x');
  const auto encoded = Url::parse(spaces);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->pathname().size(), 3 * (shell::max_url_input_size - 24) + 2);
  EXPECT_EQ(encoded->hostname(), "kringwijzer.nl");

  // A short parse after a long one starts clean.
  const auto after = Url::parse("a", "https://kringwijzer.nl/b/c");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->href(), "https://kringwijzer.nl/b/a");
}

TEST(Url, ParsesOnManyThreadsAtOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@Kringwijzer.NL:8443/a/./b/../c?q#f",
       "https://user:pw@kringwijzer.nl:8443/a/c?q#f"},
      {"https://bücher.example/%7E", "https://xn--bcher-kva.example/%7E"},
      {"file:///C|/x/../y", "file:///C:/y"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"sc://H%41/ p?q r", "sc://H%41/%20p?q%20r"},
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&cases, &wrong, t] {
      for (int round = 0; round < 2000; ++round) {
        for (const auto& [input, href] : cases) {
          const auto url = Url::parse(input);
          if (!url || url->href() != href) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace

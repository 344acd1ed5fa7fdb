// Parsing allocates once, for the result; reading a parsed URL allocates nothing. Counted by
// replacing the global operator new in this test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "shell/url.h"

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(UrlAllocation, ParsingAllocatesOnlyTheResult) {
  const auto base = shell::Url::parse("https://www.kringwijzer.nl/agenda/2025/mei");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const shell::Url*> cases[] = {
      {"https://www.kringwijzer.nl/agenda/2025/mei?categorie=lezingen&pagina=2#top", nullptr},
      {"HTTPS://user:pw@KringWijzer.nl:8443/a/./b/../c%20d?x y", nullptr},
      {"mailto:secretariaat@kringwijzer.nl?subject=Aanmelding%20nieuwsbrief", nullptr},
      {"file:///C:/Users/lid/Downloads/verslag.pdf", nullptr},
      {"http://[2001:db8::1]:8080/", nullptr},
      {"http://0x7f.1/", nullptr},
      {"../juni?pagina=1#inhoud", &*base},
      {"\t https://kringwijzer.nl/\npad ", nullptr},
  };
  for (const auto& [input, base_url] : cases) {
    SCOPED_TRACE(input);
    (void)shell::Url::parse(input, base_url);  // the first parse on a thread sizes its scratch
    const std::size_t before = allocations;
    const auto url = shell::Url::parse(input, base_url);
    const std::size_t after_parse = allocations;
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(after_parse - before, 1u);

    std::size_t length = 0;
    for (const std::string_view part :
         {url->href(), url->protocol(), url->scheme(), url->username(), url->password(),
          url->host(), url->hostname(), url->port(), url->pathname(), url->search(), url->hash()}) {
      length += part.size();
    }
    EXPECT_GT(length, 0u);
    EXPECT_EQ(allocations, after_parse) << "a getter allocated";
  }
}

// The addresses the app meets most need no scratch space at all: even the first parse on a
// fresh thread allocates only the result.
TEST(UrlAllocation, CommonAddressesAllocateOnceOnAFreshThread) {
  const char* const inputs[] = {
      "https://www.kringwijzer.nl/agenda/2025/mei?categorie=lezingen&pagina=2#top",
      "HTTPS://KringWijzer.NL:8443/a%20b?x y#z",
      "mailto:secretariaat@kringwijzer.nl?subject=Aanmelding%20nieuwsbrief",
      "tel:+31201234567",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    std::size_t count = 0;
    bool parsed = false;
    std::thread([&] {
      const std::size_t before = allocations;
      const auto url = shell::Url::parse(input);
      count = allocations - before;
      parsed = url.has_value();
    }).join();
    EXPECT_TRUE(parsed);
    EXPECT_EQ(count, 1u);
  }
}

}  // namespace

// The built-in pages: their exact text, the compressed table, lookups and the local origin.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app_config.h"
#include "app_context.h"
#include "shell/local_origin.h"
#include "test_files.h"

namespace {

// Every occurrence is replaced in one pass from left to right. An empty `from` would match at
// every position and the loop would never end, so callers must pass a real marker such as
// "@NAME@".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Continue behind the inserted text, so a replacement that itself contains `from` is not
    // expanded again.
    at += to.size();
  }
  return text;
}

// The offline page as it must read, with the product name and the site from app.json.
std::string expected_offline_page() {
  // The raw string begins right at the doctype and ends with a line break after the closing html
  // tag. Both matter, because the page is compared byte for byte.
  const std::string page = R"(<!DOCTYPE html>
<html lang="nl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@NAME@</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 24px;
    box-sizing: border-box; font-family: 'Open Sans', 'Segoe UI', system-ui, sans-serif; background: #FBF8FA; color: #2C2A2E; text-align: center; }
  main { max-width: 420px; background: #fff; border: 1px solid #E6DEE3; border-radius: 16px; padding: 28px 24px; }
  h1 { color: #73205F; font-size: 22px; margin: 0 0 8px; }
  p { margin: 0 0 18px; line-height: 1.5; }
  a { display: inline-block; background: #73205F; color: #fff; text-decoration: none; font-weight: 700; padding: 12px 26px; border-radius: 999px; }
</style>
</head>
<body>
<main>
  <h1>Geen verbinding</h1>
  <p>De app kan @HOST@ nu niet bereiken. Controleer je internetverbinding en probeer het opnieuw.</p>
  <a href="@URL@">Opnieuw proberen</a>
</main>
</body>
</html>
)";
  // The innermost call runs first: name, then host, then address. A later marker inside an earlier
  // value would therefore be replaced as well.
  return replace_all(replace_all(replace_all(page, "@NAME@", std::string(app_config::product_name)),
                                 "@HOST@", std::string(app_config::site_host)),
                     "@URL@", std::string(app_config::site_url));
}

// Builds the icon list from the seven sizes: "48" gives the source "../icons/icon-48.webp" and the
// sizes value "48x48".
std::string expected_manifest() {
  std::string icons;
  for (const char* size : {"48", "72", "96", "128", "192", "256", "512"}) {
    // The separator goes in front of every entry but the first, since JSON allows no comma after
    // the last one.
    if (!icons.empty()) icons += ",\n";
    icons += std::string("    {\n      \"src\": \"../icons/icon-") + size +
             ".webp\",\n      \"type\": \"image/png\",\n      \"sizes\": \"" + size + "x" + size +
             "\",\n      \"purpose\": \"any maskable\"\n    }";
  }
  return "{\n  \"background_color\": \"#FBF8FA\",\n  \"icons\": [\n" + icons + "\n  ]\n}\n";
}

// The window size a Brotli stream declares (RFC 7932, section 9.1); 0 for the large-window form.
unsigned window_bits(const std::vector<std::uint8_t>& stream) {
  // An empty stream makes at(0) throw, which fails the calling test instead of reading out of
  // bounds.
  const unsigned bits = unsigned{stream.at(0)} | (stream.size() > 1 ? unsigned{stream[1]} << 8 : 0u);
  if ((bits & 1) == 0) return 16;
  // Values 1 to 7 give windows of 18 to 24 bits. A first byte ending in hex B has bit 0 set and n
  // = 5, so the result is 17 + 5 = 22.
  const unsigned n = (bits >> 1) & 7;
  if (n != 0) return 17 + n;
  // With n zero the next three bits decide: 2 to 7 give 10 to 15 bits, 0 gives 17.
  const unsigned m = (bits >> 4) & 7;
  if (m == 1) return 0;
  return m != 0 ? 8 + m : 17;
}

// `capacity` is a hard limit: a stream that decodes to more bytes fails like a damaged one.
// Failure returns a marker text, which then shows up in the caller's comparison.
std::string libbrotli_decode(const std::vector<std::uint8_t>& stream, std::size_t capacity) {
  std::string out(capacity, '\0');
  // Passed in as the room available, and set by the decoder to the number of bytes written.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return "<not a valid Brotli stream>";
  }
  out.resize(size);
  return out;
}

TEST(OfflinePage, ExactText) {
  // A missing page becomes empty text, so the checks below fail instead of reading an empty
  // optional.
  const std::string page = builtin_pages().get("/index.html").value_or("");
  EXPECT_EQ(page, expected_offline_page());
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 23);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(page.find('\r'), std::string::npos);
  // The cast matters where char is signed: a byte of 0x80 or above would be negative there and
  // pass the comparison.
  EXPECT_TRUE(std::all_of(page.begin(), page.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(OfflinePage, LinksToTheSiteAndNothingElse) {
  const std::string page = builtin_pages().get("/index.html").value_or("");
  EXPECT_NE(page.find("<a href=\"" + std::string(app_config::site_url) + "\">Opnieuw proberen</a>"),
            std::string::npos);
  // First and last position are also equal when nothing is found; the check above rules that out
  // by requiring the link.
  EXPECT_EQ(page.find("href="), page.rfind("href="));  // one link only
  for (const char* absent : {"<script", "<img", "<link", "manifest", "@font-face", "<iframe"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST(WebManifest, ExactText) {
  const std::string manifest = builtin_pages().get("/manifest.json").value_or("");
  // A fixed number, independent of expected_manifest(): seven entries of 126 bytes plus three
  // times their size's digits (882 + 54), six separators of two bytes and 55 bytes around the list
  // make 1003.
  EXPECT_EQ(manifest.size(), 1003u);
  EXPECT_EQ(manifest, expected_manifest());
}

TEST(BuiltinPages, TableEqualsTheContentFolder) {
  // An empty optional never equals a string, so a missing key fails here too.
  EXPECT_EQ(builtin_pages().get("/index.html"), read_source_file("www/index.html"));
  EXPECT_EQ(builtin_pages().get("/manifest.json"), read_source_file("www/manifest.json"));
}

// DamagedStreamsGiveNothing takes entry 1 as the offline page, so a change of table order affects
// that test as well.
TEST(BuiltinPages, EnumeratesBothEntriesInTableOrder) {
  const auto entries = builtin_pages().enumerate();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "/manifest.json");
  EXPECT_EQ(entries[1].key, "/index.html");
}

TEST(BuiltinPages, KeysMatchExactly) {
  // The table does no normalising: case, slashes, escapes and queries all count. Mapping "/" to
  // the offline page and cutting off "?x=1" happen in local_origin_response, as
  // LocalOrigin.Answers shows.
  const shell::BuiltinPages pages = builtin_pages();
  for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "manifest.json",
                          "/icons/icon-48.webp", "/", "", "/index.html/", "/index.html ",
                          "//index.html", "/./index.html", "/index%2Ehtml", "/index.html?x=1"}) {
    EXPECT_FALSE(pages.get(key).has_value()) << '"' << key << '"';
  }
}

TEST(BuiltinPages, StreamsAreSmallBrotliWithATwentyTwoBitWindow) {
  std::size_t total = 0;
  for (const shell::BuiltinPage& page : builtin_pages().enumerate()) {
    const std::vector<std::uint8_t> stream(page.compressed.begin(), page.compressed.end());
    total += stream.size();
    EXPECT_EQ(window_bits(stream), 22u) << page.key;
    // libbrotli, not the table's own decoder, reads the stream back to the file's bytes.
    EXPECT_EQ(libbrotli_decode(stream, 1 << 16), read_source_file("www" + std::string(page.key)))
        << page.key;
    // The declared size has to be exact, because a lookup gives nothing when it is off by even one
    // byte.
    EXPECT_EQ(page.size, read_source_file("www" + std::string(page.key)).size()) << page.key;
  }
  EXPECT_LT(total, 700u);
}

// Damaged tables give nothing rather than wrong or partial text.
TEST(BuiltinPages, DamagedStreamsGiveNothing) {
  const shell::BuiltinPage good = builtin_pages().enumerate()[1];
  const std::vector<std::uint8_t> bytes(good.compressed.begin(), good.compressed.end());
  // A separate copy, because the other cases refer to `bytes` unchanged. Both vectors must stay
  // untouched while the spans in `damages` point into them.
  std::vector<std::uint8_t> trailing = bytes;
  trailing.push_back(0);
  struct Damage {
    const char* what;
    std::span<const std::uint8_t> stream;
    std::size_t size;
  };
  // The first three cases and the empty one damage the stream and keep the right size; the two
  // "declared" cases keep a good stream and shift only the size by one.
  const Damage damages[] = {
      {"truncated", std::span(bytes).first(bytes.size() - 3), good.size},
      {"cut to its first byte", std::span(bytes).first(1), good.size},
      {"bytes after the end", trailing, good.size},
      {"longer than declared", bytes, good.size - 1},
      {"shorter than declared", bytes, good.size + 1},
      {"empty", {}, good.size},
  };
  for (const Damage& damage : damages) {
    const shell::BuiltinPage entry{"/index.html", damage.stream, damage.size};
    // A table of one entry under the normal key, so a failed lookup can only come from the damage
    // and not from an unknown key.
    const shell::BuiltinPages pages(std::span(&entry, 1));
    EXPECT_FALSE(pages.get("/index.html").has_value()) << damage.what;
  }
}

struct OriginCase {
  // The path as requested, with any query and fragment still attached.
  const char* path;
  int status;
  const char* mime_type;
  const char* file;  // the document served, or nullptr
};

TEST(LocalOrigin, Answers) {
  // Queries and fragments are cut before the lookup, so "/?utm=1#x" becomes "/" and serves the
  // offline page. "?/index.html" leaves an empty path, which is not "/", and gets a 404.
  const OriginCase cases[] = {
      {"/", 200, "text/html", "www/index.html"},
      {"/index.html", 200, "text/html", "www/index.html"},
      {"/manifest.json", 200, "application/json", "www/manifest.json"},
      {"/index.html?x=1", 200, "text/html", "www/index.html"},
      {"/index.html#top", 200, "text/html", "www/index.html"},
      {"/?utm=1#x", 200, "text/html", "www/index.html"},
      {"/manifest.json?v=2", 200, "application/json", "www/manifest.json"},
      {"/INDEX.HTML", 404, "text/plain", nullptr},
      {"/missing", 404, "text/plain", nullptr},
      {"index.html", 404, "text/plain", nullptr},
      {"/icons/icon-48.webp", 404, "text/plain", nullptr},
      {"/index.html/", 404, "text/plain", nullptr},
      {"?/index.html", 404, "text/plain", nullptr},
  };
  const shell::BuiltinPages pages = builtin_pages();
  for (const OriginCase& c : cases) {
    const shell::LocalResponse response = shell::local_origin_response(pages, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.mime_type, c.mime_type) << c.path;
    // For a 404 only the status, type and reason are fixed; its body is left open.
    if (c.file != nullptr) {
      EXPECT_EQ(response.body, read_source_file(c.file)) << c.path;
      EXPECT_EQ(response.reason, "OK") << c.path;
    } else {
      EXPECT_EQ(response.reason, "Not Found") << c.path;
    }
  }
}

}  // namespace

#include "updates/feed.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "signing.h"
#include "updates/checker.h"
#include "updates_crypto.h"

namespace {

using shell::updates::Feed;

constexpr std::string_view site = "kringwijzer.nl";
constexpr const char* digest_hex =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The members of a good feed, in order, each as its JSON text; a case changes or drops some.
using Members = std::vector<std::pair<std::string, std::string>>;

std::string windows_entry(const std::string& address, std::uint64_t size,
                          const std::string& digest = digest_hex) {
  return R"({"installer": ")" + address + R"(", "size": )" + std::to_string(size) +
         R"(, "sha256": ")" + digest + "\"}";
}

Members good_members() {
  return {{"format", "1"},
          {"published", "1767528000"},
          {"version", R"("1.1.0")"},
          {"notes", R"("Nieuw: meldingen voor de agenda.")"},
          {"windows", windows_entry("https://kringwijzer.nl/download/Kringwijzer-1.1.0.exe", 4096)},
          {"linux", R"({"download_page": "https://www.kringwijzer.nl/download"})"}};
}

std::string feed_text(const Members& members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\": " + value;
  }
  return text + "}";
}

Members with(std::string name, std::string value) {
  Members members = good_members();
  bool replaced = false;
  for (auto& member : members) {
    if (member.first == name) member.second = value, replaced = true;
  }
  if (!replaced) members.emplace_back(std::move(name), std::move(value));
  return members;
}

Members without(const std::string& name) {
  Members members = good_members();
  std::erase_if(members, [&](const auto& member) { return member.first == name; });
  return members;
}

class FeedReader : public ::testing::Test {
 protected:

  static std::expected<Feed, std::string> read(std::string_view envelope) {
    return shell::updates::read_feed(envelope, organisation->public_key_der, site,
                                     shell::gtk::updates_crypto());
  }

  static inline const signing::TestKey* const organisation = &signing::test_keys().organisation;
  static inline const signing::TestKey* const stranger = &signing::test_keys().stranger;
};


TEST_F(FeedReader, GoodFeedIsReadWhole) {
  const auto feed = read(signing::envelope(*organisation, feed_text(good_members())));
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->published, 1767528000u);
  EXPECT_EQ(feed->version_text, "1.1.0");
  EXPECT_EQ(feed->version.minor, 1u);
  EXPECT_EQ(feed->notes, "Nieuw: meldingen voor de agenda.");
  ASSERT_TRUE(feed->windows.has_value());
  EXPECT_EQ(feed->windows->address, "https://kringwijzer.nl/download/Kringwijzer-1.1.0.exe");
  EXPECT_EQ(feed->windows->size, 4096u);
  EXPECT_EQ(shell::updates::hex(feed->windows->sha256), digest_hex);
  EXPECT_EQ(feed->linux_download_page, "https://www.kringwijzer.nl/download");
}

TEST_F(FeedReader, EitherPlatformEntryMayBeAbsent) {
  for (const char* name : {"windows", "linux"}) {
    const auto feed = read(signing::envelope(*organisation, feed_text(without(name))));
    ASSERT_TRUE(feed.has_value()) << name << ": " << feed.error();
    EXPECT_EQ(feed->windows.has_value(), std::string(name) != "windows");
    EXPECT_EQ(feed->linux_download_page.has_value(), std::string(name) != "linux");
  }
}

// Every envelope or feed the app must not take, each with the word its one line must hold.
TEST_F(FeedReader, BadFeedsAreRefusedWithTheirReason) {
  const std::string good = feed_text(good_members());
  const std::string good_signature = signing::base64(signing::sign(*organisation, good));
  const std::string good_body = signing::base64(good);
  std::string flipped = signing::sign(*organisation, good);
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  std::string tampered = good;
  tampered.replace(tampered.find("1.1.0"), 5, "9.9.9");
  const std::string big_notes(shell::updates::max_feed_size, 'a');

  struct Case {
    const char* name;
    std::string envelope;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no signature", R"({"feed": ")" + good_body + R"("})", "signature"},
      {"empty signature", R"({"feed": ")" + good_body + R"(", "signature": ""})", "signature"},
      {"signature of other bytes",
       R"({"feed": ")" + signing::base64(tampered) + R"(", "signature": ")" + good_signature +
           R"("})",
       "not the organisation's"},
      {"signature changed",
       R"({"feed": ")" + good_body + R"(", "signature": ")" + signing::base64(flipped) + R"("})",
       "not the organisation's"},
      {"signed by another key", signing::envelope(*stranger, good), "not the organisation's"},
      {"signature not base64", R"({"feed": ")" + good_body + R"(", "signature": "MEUC*"})",
       "base64"},
      {"feed with white space in its base64",
       R"({"feed": ")" + good_body.substr(0, 8) + "\\n" + good_body.substr(8) +
           R"(", "signature": ")" + good_signature + R"("})",
       "base64"},
      {"envelope not JSON", "{\"feed\": ", "not JSON"},
      {"envelope an array", "[]", "not a JSON object"},
      {"envelope with another member",
       R"({"feed": ")" + good_body + R"(", "signature": ")" + good_signature +
           R"(", "version": "9.0.0"})",
       "unknown member"},
      {"envelope repeats the feed",
       R"({"feed": ")" + good_body + R"(", "feed": ")" + good_body + R"(", "signature": ")" +
           good_signature + R"("})",
       "not JSON"},
      {"signed bytes not JSON", signing::envelope(*organisation, "{\"format\": 1,"), "not JSON"},
      {"larger than any real feed",
       signing::envelope(*organisation, feed_text(with("notes", "\"" + big_notes + "\""))),
       "larger than any real one"},
      {"notes too long",
       signing::envelope(*organisation,
                         feed_text(with("notes", "\"" + std::string(5000, 'a') + "\""))),
       "notes"},
      {"unknown member", signing::envelope(*organisation, feed_text(with("macos", "{}"))),
       "unknown member"},
      {"another format", signing::envelope(*organisation, feed_text(with("format", "2"))),
       "format"},
      {"no publication time", signing::envelope(*organisation, feed_text(without("published"))),
       "published"},
      {"negative publication time",
       signing::envelope(*organisation, feed_text(with("published", "-1"))), "published"},
      {"version not SemVer",
       signing::envelope(*organisation, feed_text(with("version", R"("1.1")"))), "version"},
      {"version a number", signing::envelope(*organisation, feed_text(with("version", "2"))),
       "version"},
      {"installer over http",
       signing::envelope(
           *organisation,
           feed_text(with("windows", windows_entry("http://kringwijzer.nl/k.exe", 1)))),
       "installer"},
      {"installer on another host",
       signing::envelope(
           *organisation,
           feed_text(
               with("windows", windows_entry("https://kringwijzer.nl.evil.example/k.exe", 1)))),
       "installer"},
      {"installer too large",
       signing::envelope(
           *organisation,
           feed_text(with("windows", windows_entry("https://kringwijzer.nl/k.exe", 1073741824)))),
       "size"},
      {"installer digest short",
       signing::envelope(
           *organisation,
           feed_text(with("windows", windows_entry("https://kringwijzer.nl/k.exe", 1, "9f86")))),
       "sha256"},
      {"download page on www.www",
       signing::envelope(
           *organisation,
           feed_text(with("linux", R"({"download_page": "https://www.www.kringwijzer.nl/"})"))),
       "download_page"},
      {"download page with a port",
       signing::envelope(
           *organisation,
           feed_text(with("linux", R"({"download_page": "https://kringwijzer.nl:8443/"})"))),
       "download_page"},
      {"download page with a user",
       signing::envelope(
           *organisation,
           feed_text(with("linux", R"({"download_page": "https://evil@kringwijzer.nl/"})"))),
       "download_page"},
      {"download page not as the parser writes it",
       signing::envelope(
           *organisation,
           feed_text(with("linux", R"({"download_page": "https://KRINGWIJZER.nl/"})"))),
       "download_page"},
      {"linux entry not an object",
       signing::envelope(*organisation, feed_text(with("linux", R"("https://kringwijzer.nl/")"))),
       "linux"},
  };
  for (const Case& c : cases) {
    const auto feed = read(c.envelope);
    ASSERT_FALSE(feed.has_value()) << c.name;
    EXPECT_NE(feed.error().find(c.reason), std::string::npos) << c.name << ": " << feed.error();
    EXPECT_EQ(feed.error().find('\n'), std::string::npos) << c.name << ": one line";
  }
}

TEST_F(FeedReader, NoKeyTakesNoFeed) {
  const auto feed =
      shell::updates::read_feed(signing::envelope(*organisation, feed_text(good_members())), "",
                                site, shell::gtk::updates_crypto());
  EXPECT_FALSE(feed.has_value());
}

// The verifier on its own: the primitive the Windows backend replaces with CNG.
TEST_F(FeedReader, SignatureVerifierTellsGoodFromBad) {
  const auto crypto = shell::gtk::updates_crypto();
  const std::string bytes = "de ondertekende bytes";
  const std::string signature = signing::sign(*organisation, bytes);
  std::string changed_signature = signature;
  changed_signature.back() = static_cast<char>(changed_signature.back() ^ 0x40);
  std::string key_with_trailer = organisation->public_key_der + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string key;
    std::string bytes;
    std::string signature;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"good", organisation->public_key_der, bytes, signature, true},
      {"other bytes", organisation->public_key_der, bytes + ".", signature, false},
      {"changed signature", organisation->public_key_der, bytes, changed_signature, false},
      {"another key's", stranger->public_key_der, bytes, signature, false},
      {"empty signature", organisation->public_key_der, bytes, "", false},
      {"key not DER", "not a key", bytes, signature, false},
      {"key with bytes after it", key_with_trailer, bytes, signature, false},
      {"private key as public key", organisation->private_key_der, bytes, signature, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crypto.verify_signature(c.key, c.bytes, c.signature), c.valid) << c.name;
  }
}

TEST(UpdateCrypto, Sha256AndBase64ComeFromTheLibrary) {
  const auto crypto = shell::gtk::updates_crypto();
  EXPECT_EQ(shell::updates::hex(crypto.sha256("test").value()), digest_hex);
  EXPECT_EQ(shell::updates::hex(crypto.sha256("").value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    const char* text;
    const char* bytes;
  };
  for (const Case& c :
       std::vector<Case>{{"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}}) {
    ASSERT_TRUE(shell::updates::is_canonical_base64(c.text)) << c.text;
    EXPECT_EQ(crypto.decode_base64(c.text), c.bytes) << c.text;
  }
  for (const char* text : {"", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9", "Zg=a", "Zm9v-_8="}) {
    EXPECT_FALSE(shell::updates::is_canonical_base64(text)) << text;
  }
}

TEST(InstallerCheck, SizeAndDigestMustBothMatch) {
  shell::updates::WindowsInstaller installer;
  installer.size = 4;
  installer.sha256 = shell::updates::parse_hex_digest(digest_hex).value();
  const auto crypto = shell::gtk::updates_crypto();
  EXPECT_FALSE(shell::updates::installer_mismatch(installer, 4, crypto.sha256("test").value()));
  EXPECT_TRUE(shell::updates::installer_mismatch(installer, 5, crypto.sha256("test").value()));
  EXPECT_TRUE(shell::updates::installer_mismatch(installer, 4, crypto.sha256("tesT").value()));
}

}  // namespace

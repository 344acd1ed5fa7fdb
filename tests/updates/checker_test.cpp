#include "updates/checker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "signing.h"
#include "updates_crypto.h"

namespace {

using shell::updates::FetchResult;
using shell::updates::FetchStatus;

constexpr std::int64_t day = 24 * 60 * 60;
constexpr std::int64_t t0 = 1767528000;
constexpr const char* feed_address = "https://kringwijzer.nl/updates/feed.json";
constexpr const char* download_page = "https://kringwijzer.nl/download";

std::string feed_json(
    const std::string& version, std::uint64_t published,
    const std::string& linux_entry = std::string(R"(, "linux": {"download_page": ")") +
                                     download_page + "\"}") {
  return R"({"format": 1, "published": )" + std::to_string(published) + R"(, "version": ")" +
         version + R"(", "notes": "Sneller.")" + linux_entry + "}";
}

FetchResult complete(std::string body) {
  return {FetchStatus::complete, 200, "", std::move(body), ""};
}
FetchResult redirect(std::string location) {
  return {FetchStatus::redirect, 302, std::move(location), "", ""};
}

// The test's platform: its clock, a site that answers from a table, the profile's file in memory.
struct TestPlatform {
  std::int64_t now = t0;
  std::map<std::string, FetchResult> site;
  std::vector<std::string> requests;
  std::vector<std::size_t> limits;  // the size limit of each request
  std::vector<std::string> installers_run;
  std::optional<std::string> state_file;
  bool disk_full = false;
  std::optional<std::int64_t> timer;
  std::vector<std::string> strips;  // the text of each strip shown
  bool strip_shown = false;
  std::vector<std::string> opened;
  std::vector<std::string> lines;

  shell::updates::UpdatePlatform platform() {
    shell::updates::UpdatePlatform p;
    p.now = [this] { return now; };
    p.start_timer = [this](std::int64_t seconds) { timer = seconds; };
    p.fetch = [this](const std::string& address, std::size_t max_bytes,
                     shell::updates::FetchDone done) {
      requests.push_back(address);
      limits.push_back(max_bytes);
      const auto found = site.find(address);
      done(found != site.end() ? found->second
                               : FetchResult{FetchStatus::failed, 0, "", "", "not served"});
    };
    p.crypto = shell::gtk::updates_crypto();
    p.read_state = [this] { return state_file; };
    p.write_state = [this](const std::string& text) {
      if (disk_full) return false;
      state_file = text;
      return true;
    };
    p.show_strip = [this](const shell::updates::UpdateStrip& strip) {
      EXPECT_EQ(strip.update_button, "Nu bijwerken");
      EXPECT_EQ(strip.later_button, "Later");
      strips.push_back(strip.text);
      strip_shown = true;
    };
    p.hide_strip = [this] { strip_shown = false; };
    p.open_download_page = [this](const std::string& address) { opened.push_back(address); };
    p.run_installer = [this](const shell::updates::WindowsInstaller&, std::string bytes) {
      installers_run.push_back(std::move(bytes));
    };
    p.report = [this](std::string_view line) { lines.emplace_back(line); };
    return p;
  }
};

class UpdateCheck : public ::testing::Test {
 protected:

  std::shared_ptr<shell::updates::UpdateChecker> start(
      const std::string& version = "1.0.0",
      shell::updates::UpdateTarget target = shell::updates::UpdateTarget::linux_package) {
    shell::updates::UpdateSettings settings;
    settings.feed_address = feed_address;
    settings.public_key_der = organisation->public_key_der;
    settings.site_host = "kringwijzer.nl";
    settings.product_name = "Kringwijzer";
    settings.current_version = shell::parse_semantic_version(version).value();
    settings.target = target;
    return shell::updates::make_update_checker(settings, test.platform());
  }

  void serve(const std::string& version, std::uint64_t published = 1000) {
    test.site[feed_address] =
        complete(signing::envelope(*organisation, feed_json(version, published)));
  }

  TestPlatform test;
  static inline const signing::TestKey* const organisation = &signing::test_keys().organisation;
  static inline const signing::TestKey* const stranger = &signing::test_keys().stranger;
};


TEST_F(UpdateCheck, FirstPageBringsTheCheckAndANewerVersionTheStrip) {
  serve("1.1.0");
  const auto checker = start();
  shell::updates::timer_fired(*checker);  // before any page: nothing
  EXPECT_TRUE(test.requests.empty());
  shell::updates::page_shown(*checker, false);
  EXPECT_EQ(test.requests, std::vector<std::string>{feed_address});
  EXPECT_EQ(test.strips,
            std::vector<std::string>{"Er is een nieuwe versie van Kringwijzer (1.1.0)."});
  EXPECT_TRUE(test.lines.empty());
  EXPECT_EQ(test.timer, day);
  EXPECT_EQ(shell::updates::parse_update_state(test.state_file.value()),
            (shell::updates::UpdateState{t0, {}, 1000u}));
  shell::updates::page_shown(*checker, false);  // later pages: no second check
  EXPECT_EQ(test.requests.size(), 1u);
}

TEST_F(UpdateCheck, NoKeyMeansNoChecker) {
  shell::updates::UpdateSettings settings;
  settings.feed_address = feed_address;
  EXPECT_EQ(shell::updates::make_update_checker(settings, test.platform()), nullptr);
}

TEST_F(UpdateCheck, NothingWhileTheOfflinePageIsShown) {
  serve("1.1.0");
  const auto checker = start();
  shell::updates::page_shown(*checker, true);
  EXPECT_TRUE(test.requests.empty());
  shell::updates::page_shown(*checker, false);
  EXPECT_EQ(test.requests.size(), 1u);

  // The next day's check falls due on the offline page and waits for a real page.
  test.now += day;
  shell::updates::page_shown(*checker, true);
  shell::updates::timer_fired(*checker);
  EXPECT_EQ(test.requests.size(), 1u);
  test.now += 3600;
  shell::updates::page_shown(*checker, false);
  EXPECT_EQ(test.requests.size(), 2u);
}

TEST_F(UpdateCheck, ARestartWithinADayDoesNotCheck) {
  serve("1.0.0");
  shell::updates::page_shown(*start(), false);
  ASSERT_EQ(test.requests.size(), 1u);
  test.now += day - 60;
  const auto again = start();
  shell::updates::page_shown(*again, false);
  EXPECT_EQ(test.requests.size(), 1u);
  EXPECT_EQ(test.timer, 60);
  test.now += 60;
  shell::updates::timer_fired(*again);
  EXPECT_EQ(test.requests.size(), 2u);
}

TEST_F(UpdateCheck, LaterAsksAgainTheNextDayNotTheSame) {
  serve("1.1.0");
  const auto checker = start();
  shell::updates::page_shown(*checker, false);
  ASSERT_TRUE(test.strip_shown);
  test.now += 5 * 3600;
  shell::updates::later(*checker);
  EXPECT_FALSE(test.strip_shown);
  EXPECT_EQ(test.timer, day);  // a day from the answer, not from the check

  test.now += 12 * 3600;  // a restart the same day
  const auto restarted = start();
  shell::updates::page_shown(*restarted, false);
  EXPECT_EQ(test.requests.size(), 1u);
  EXPECT_EQ(test.strips.size(), 1u);

  test.now = t0 + 5 * 3600 + day;
  shell::updates::timer_fired(*restarted);
  EXPECT_EQ(test.requests.size(), 2u);
  EXPECT_EQ(test.strips.size(), 2u);
  EXPECT_TRUE(test.strip_shown);
}

TEST_F(UpdateCheck, UpdateNowOpensTheFeedsDownloadPage) {
  serve("2.0.0-rc.1");
  const auto checker = start();
  shell::updates::page_shown(*checker, false);
  shell::updates::update_now(*checker);
  EXPECT_EQ(test.opened, std::vector<std::string>{download_page});
  EXPECT_FALSE(test.strip_shown);
  shell::updates::update_now(*checker);  // a second press has nothing left to open
  EXPECT_EQ(test.opened.size(), 1u);
}

TEST_F(UpdateCheck, RedirectsOnTheSiteAreFollowed) {
  test.site[feed_address] = redirect("https://www.kringwijzer.nl/feed");
  test.site["https://www.kringwijzer.nl/feed"] = redirect("/feed2");
  test.site["https://www.kringwijzer.nl/feed2"] =
      complete(signing::envelope(*organisation, feed_json("1.0.1", 5)));
  shell::updates::page_shown(*start(), false);
  EXPECT_EQ(test.requests.size(), 3u);
  EXPECT_EQ(test.strips.size(), 1u);
}

// Bad input: no strip, one line, nothing installed or opened, the next check a day later.
TEST_F(UpdateCheck, BadInputShowsNothingAndSaysSoOnce) {
  const std::string off_site = "https://kringwijzer.nl.evil.example/feed";
  struct Case {
    const char* name;
    std::map<std::string, FetchResult> site;
    std::optional<std::uint64_t> newest_kept;   // from an earlier check
    std::optional<std::uint64_t> newest_after;  // a feed signed by us is kept, even when not newer
    bool disk_full;
    std::vector<std::string> requests;  // beyond the feed's address
  };
  const auto signed_by = [](const signing::TestKey& key, const std::string& version,
                            std::uint64_t published = 1000) {
    return complete(signing::envelope(key, feed_json(version, published)));
  };
  const auto only = [](FetchResult result) {
    return std::map<std::string, FetchResult>{{feed_address, std::move(result)}};
  };
  const std::optional<std::uint64_t> none;
  const std::vector<std::string> no_more;
  std::vector<Case> cases = {
      {"equal version", only(signed_by(*organisation, "1.0.0")), none, 1000u, false, no_more},
      {"older version", only(signed_by(*organisation, "0.9.0")), none, 1000u, false, no_more},
      {"pre-release of this version", only(signed_by(*organisation, "1.0.0-rc.1")), none, 1000u,
       false, no_more},
      {"no linux entry",
       only(complete(signing::envelope(*organisation, feed_json("1.1.0", 1000, "")))), none, 1000u,
       false, no_more},
      {"another key", only(signed_by(*stranger, "1.1.0")), none, none, false, no_more},
      {"no signature",
       only(complete(R"({"feed": ")" + signing::base64(feed_json("1.1.0", 1000)) + R"("})")), none,
       none, false, no_more},
      {"malformed", only(complete("<html>")), none, none, false, no_more},
      {"older feed replayed", only(signed_by(*organisation, "1.1.0", 999)), 1000u, 1000u, false,
       no_more},
      {"not found", only({FetchStatus::refused, 404, "", "", ""}), none, none, false, no_more},
      {"cut off", only({FetchStatus::failed, 0, "", "", "the body was cut off"}), none, none, false,
       no_more},
      {"too large", only({FetchStatus::too_large, 200, "", "", ""}), none, none, false, no_more},
      {"redirect off the site", only(redirect(off_site)), none, none, false, no_more},
      {"redirect to http", only(redirect("http://kringwijzer.nl/feed")), none, none, false,
       no_more},
      {"endless redirects",
       only(redirect(feed_address)),
       none,
       none,
       false,
       {feed_address, feed_address, feed_address}},
      {"disk full", only(signed_by(*organisation, "1.1.0")), none, none, true, no_more},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    test = TestPlatform{};
    test.site = c.site;
    if (c.newest_kept) {
      test.state_file = shell::updates::format_update_state({t0 - 2 * day, {}, c.newest_kept});
    }
    test.disk_full = c.disk_full;
    const auto checker = start();
    shell::updates::page_shown(*checker, false);
    EXPECT_TRUE(test.strips.empty());
    EXPECT_EQ(test.lines.size(), 1u);
    if (!test.lines.empty()) {
      EXPECT_TRUE(test.lines[0].starts_with("kringwijzer: updates: ")) << test.lines[0];
    }
    EXPECT_TRUE(test.opened.empty());
    EXPECT_EQ(test.timer, day);
    std::vector<std::string> requests = {c.disk_full ? std::vector<std::string>{}
                                                     : std::vector<std::string>{feed_address}};
    requests.insert(requests.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(test.requests, requests);
    for (const std::size_t limit : test.limits) EXPECT_EQ(limit, shell::updates::max_feed_size);
    for (const std::string& request : test.requests) EXPECT_NE(request, off_site);
    if (!c.disk_full) {
      const auto kept = shell::updates::parse_update_state(test.state_file.value_or(""));
      EXPECT_EQ(kept.last_check, t0);
      EXPECT_EQ(kept.newest_feed, c.newest_after);
    }
  }
}

// A full disk costs the day's check, not the ones after it.
TEST_F(UpdateCheck, AFullDiskWaitsForTheNextDay) {
  serve("1.1.0");
  test.disk_full = true;
  const auto checker = start();
  shell::updates::page_shown(*checker, false);
  EXPECT_TRUE(test.requests.empty());
  EXPECT_EQ(test.timer, day);
  test.disk_full = false;
  test.now += day;
  shell::updates::timer_fired(*checker);
  EXPECT_EQ(test.requests.size(), 1u);
  EXPECT_EQ(test.strips.size(), 1u);
}

// A feed as new as the one kept is no replay: the same feed comes back every day.
TEST_F(UpdateCheck, TheSameFeedAgainIsNoReplay) {
  serve("1.1.0", 1000);
  test.state_file = shell::updates::format_update_state({t0 - 2 * day, {}, 1000u});
  shell::updates::page_shown(*start(), false);
  EXPECT_EQ(test.strips.size(), 1u);
  EXPECT_TRUE(test.lines.empty());
}

// Windows: "Nu bijwerken" fetches the feed's installer from the site and runs it only when its
// size and SHA-256 are the feed's.
TEST_F(UpdateCheck, TheInstallerRunsOnlyWhenItIsTheOneTheFeedNames) {
  const std::string installer_address = "https://kringwijzer.nl/download/Kringwijzer-1.1.0.exe";
  const std::string installer = "MZ installer bytes";
  const std::string other_bytes = "MZ installer bytez";
  const auto digest = shell::gtk::updates_crypto().sha256(installer).value();
  const auto windows_entry = [&](std::size_t size) {
    return R"(, "windows": {"installer": ")" + installer_address + R"(", "size": )" +
           std::to_string(size) + R"(, "sha256": ")" + shell::updates::hex(digest) + "\"}";
  };
  struct Case {
    const char* name;
    std::size_t size_in_feed;
    std::map<std::string, FetchResult> served;  // beside the feed
    bool runs;
  };
  const std::vector<Case> cases = {
      {"the named installer", installer.size(), {{installer_address, complete(installer)}}, true},
      {"other bytes of the same size",
       installer.size(),
       {{installer_address, complete(other_bytes)}},
       false},
      {"another size than the feed's",
       installer.size() + 1,
       {{installer_address, complete(installer)}},
       false},
      {"cut off",
       installer.size(),
       {{installer_address, {FetchStatus::failed, 0, "", "", "the body was cut off"}}},
       false},
      {"redirected off the site",
       installer.size(),
       {{installer_address, redirect("https://evil.example/k.exe")},
        {"https://evil.example/k.exe", complete(installer)}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test = TestPlatform{};
    test.site = c.served;
    test.site[feed_address] = complete(
        signing::envelope(*organisation, feed_json("1.1.0", 1000, windows_entry(c.size_in_feed))));
    const auto checker = start("1.0.0", shell::updates::UpdateTarget::windows_installer);
    shell::updates::page_shown(*checker, false);
    ASSERT_EQ(test.strips.size(), 1u);
    shell::updates::update_now(*checker);
    EXPECT_FALSE(test.strip_shown);
    ASSERT_GE(test.requests.size(), 2u);
    EXPECT_EQ(test.requests[1], installer_address);
    EXPECT_EQ(test.limits[1], shell::updates::max_installer_size);
    for (const std::string& request : test.requests)
      EXPECT_NE(request, "https://evil.example/k.exe");
    EXPECT_EQ(test.installers_run,
              c.runs ? std::vector<std::string>{installer} : std::vector<std::string>{});
    EXPECT_EQ(test.lines.size(), c.runs ? 0u : 1u);
    EXPECT_TRUE(test.opened.empty());
  }
}

// Windows: the version is offered only once its installer is downloaded and checked; an
// installer that fails its checks is not offered at all, and says so once.
TEST_F(UpdateCheck, AWindowsInstallerIsOfferedOnlyOnceItIsChecked) {
  const std::string windows_entry =
      R"(, "windows": {"installer": "https://kringwijzer.nl/setup.exe", "size": 1234, )"
      R"("sha256": ")" + std::string(64, 'a') + "\"}";
  struct Case {
    const char* what;
    std::optional<std::string> problem;  // what the platform's checks say; nothing: checked
  };
  for (const Case& each : {Case{"a checked installer", std::nullopt},
                           Case{"an installer of another hash", "the hash is another"}}) {
    SCOPED_TRACE(each.what);
    test = TestPlatform{};
    std::vector<shell::updates::WindowsInstaller> prepared, installed;
    std::function<void(std::optional<std::string>)> ready;
    shell::updates::UpdatePlatform platform = test.platform();
    platform.prepare_install = [&](const shell::updates::WindowsInstaller& installer,
                                   std::function<void(std::optional<std::string>)> done) {
      prepared.push_back(installer);
      ready = std::move(done);
    };
    platform.install = [&](const shell::updates::WindowsInstaller& installer) {
      installed.push_back(installer);
    };
    test.site[feed_address] = complete(signing::envelope(
        *organisation, feed_json("1.1.0", 1000, windows_entry)));
    shell::updates::UpdateSettings settings;
    settings.feed_address = feed_address;
    settings.public_key_der = organisation->public_key_der;
    settings.site_host = "kringwijzer.nl";
    settings.product_name = "Kringwijzer";
    settings.current_version = shell::parse_semantic_version("1.0.0").value();
    settings.target = shell::updates::UpdateTarget::windows_installer;
    const auto checker = shell::updates::make_update_checker(settings, std::move(platform));
    shell::updates::page_shown(*checker, false);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].address, "https://kringwijzer.nl/setup.exe");
    EXPECT_EQ(prepared[0].size, 1234u);
    EXPECT_TRUE(test.strips.empty());  // not while the installer is being made ready
    ready(each.problem);
    if (each.problem) {
      EXPECT_TRUE(test.strips.empty());
      EXPECT_EQ(test.lines.size(), 1u);
      shell::updates::update_now(*checker);
      EXPECT_TRUE(installed.empty());
    } else {
      EXPECT_EQ(test.strips,
                std::vector<std::string>{"Er is een nieuwe versie van Kringwijzer (1.1.0)."});
      EXPECT_TRUE(test.lines.empty());
      shell::updates::update_now(*checker);
      ASSERT_EQ(installed.size(), 1u);
      EXPECT_EQ(installed[0].address, "https://kringwijzer.nl/setup.exe");
      EXPECT_FALSE(test.strip_shown);
    }
    EXPECT_EQ(test.timer, day);
  }
}

}  // namespace

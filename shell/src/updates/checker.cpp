#include "updates/checker.h"

#include "updates/site_fetch.h"
#include "updates/version_order.h"

namespace shell::updates {
namespace {

using Problem = std::unexpected<std::string>;

void report(UpdateChecker& checker, std::string_view what) {
  if (checker.platform.report)
    checker.platform.report("kringwijzer: updates: " + std::string(what));
}

bool save(UpdateChecker& checker) {
  return checker.platform.write_state(format_update_state(checker.state));
}

void arrive(UpdateChecker& checker, FetchResult result);

void show_offer(UpdateChecker& checker, Feed feed) {
  checker.offer = std::move(feed);
  checker.platform.show_strip(
      UpdateStrip{update_strip_text(checker.settings.product_name, checker.offer->version_text),
                  std::string(update_button_text), std::string(later_button_text),
                  checker.offer->notes});
}

// Where the platform gets the installer ready first (Windows), the strip waits for it, and an
// installer that fails a check is not offered at all.
void offer(UpdateChecker& checker, Feed feed) {
  if (!checker.platform.prepare_install || !feed.windows) {
    show_offer(checker, std::move(feed));
    return;
  }
  const WindowsInstaller installer = *feed.windows;
  checker.platform.prepare_install(
      installer, [weak = checker.self, feed = std::move(feed)](std::optional<std::string> problem) {
        const auto alive = weak.lock();
        if (!alive) return;
        if (problem) {
          report(*alive, "the installer is not offered: " + *problem);
        } else {
          show_offer(*alive, feed);
        }
      });
}

// The schedule's next step: the check when it is due, otherwise the timer until then.
void schedule(UpdateChecker& checker) {
  if (checker.fetching) return;
  const std::int64_t now = checker.platform.now();
  const std::int64_t wait = seconds_until_due(checker.state, now);
  if (wait > 0) {
    checker.platform.start_timer(wait);
    return;
  }
  if (checker.offline) {
    checker.due_waiting = true;
    return;
  }
  checker.due_waiting = false;
  // Kept before the fetch: a run that ends during it does not check again sooner. Without it
  // kept, nothing is fetched: every restart would check again.
  checker.state.last_check = now;
  if (!save(checker)) {
    report(checker, "the time of the check could not be kept in the profile; no check today");
    checker.platform.start_timer(check_interval);
    return;
  }
  checker.fetching = true;
  fetch_on_site(checker.platform.fetch, checker.settings.feed_address, checker.settings.site_host,
                max_feed_size, [weak = checker.self](FetchResult result) {
                  if (const auto alive = weak.lock()) arrive(*alive, std::move(result));
                });
}

void arrive(UpdateChecker& checker, FetchResult result) {
  checker.fetching = false;
  if (result.status != FetchStatus::complete) {
    report(checker, "no feed: " + result.error);
  } else {
    const auto before = checker.state;
    auto feed = judge_feed(checker.settings, checker.state, result.body, checker.platform.crypto);
    if (checker.state != before && !save(checker)) {
      // An offer whose feed is not kept could be replayed older later on.
      checker.state = before;
      report(checker, "the feed could not be kept in the profile; it is not offered");
    } else if (!feed) {
      report(checker, feed.error());
    } else {
      offer(checker, std::move(*feed));
    }
  }
  schedule(checker);
}

// The installer the feed names, from the site only, run only when it is the one the feed
// describes; otherwise one line, and the next check's strip offers it again.
void fetch_installer(UpdateChecker& checker, const WindowsInstaller& installer) {
  fetch_on_site(
      checker.platform.fetch, installer.address, checker.settings.site_host, max_installer_size,
      [weak = checker.self, installer](FetchResult result) {
        const auto alive = weak.lock();
        if (!alive) return;
        UpdateChecker& owner = *alive;
        if (result.status != FetchStatus::complete) {
          report(owner, "no installer: " + result.error);
          return;
        }
        const auto digest = owner.platform.crypto.sha256(result.body);
        if (!digest) {
          report(owner, "the installer's SHA-256 could not be computed");
          return;
        }
        if (const auto mismatch = installer_mismatch(installer, result.body.size(), *digest)) {
          report(owner, *mismatch);
          return;
        }
        owner.platform.run_installer(installer, std::move(result.body));
      });
}

}  // namespace

std::string update_strip_text(std::string_view product_name, std::string_view version) {
  return "Er is een nieuwe versie van " + std::string(product_name) + " (" + std::string(version) +
         ").";
}

std::expected<Feed, std::string> judge_feed(const UpdateSettings& settings, UpdateState& state,
                                            std::string_view envelope, const Crypto& crypto) {
  auto feed = read_feed(envelope, settings.public_key_der, settings.site_host, crypto);
  if (!feed) return Problem(std::move(feed.error()));
  if (state.newest_feed && feed->published < *state.newest_feed) {
    return Problem("the feed (published " + std::to_string(feed->published) +
                   ") is older than one already accepted (published " +
                   std::to_string(*state.newest_feed) + ")");
  }
  state.newest_feed = feed->published;
  if (compare_precedence(feed->version, settings.current_version) <= 0) {
    return Problem("the feed's version " + feed->version_text + " is not newer than this one");
  }
  const bool for_this_platform = settings.target == UpdateTarget::linux_package
                                     ? feed->linux_download_page.has_value()
                                     : feed->windows.has_value();
  if (!for_this_platform) return Problem("the feed has no entry for this platform");
  return feed;
}

std::optional<UpdateSettings> update_settings(const ApplicationConfig& config, UpdateTarget target) {
  const auto version = parse_semantic_version(config.version);
  if (!version) return std::nullopt;
  UpdateSettings settings;
  settings.feed_address = config.update_feed;
  settings.public_key_der = config.update_public_key;
  settings.site_host = config.site_host;
  settings.product_name = config.product_name;
  settings.current_version = *version;
  settings.target = target;
  return settings;
}

std::shared_ptr<UpdateChecker> make_update_checker(UpdateSettings settings,
                                                   UpdatePlatform platform) {
  if (settings.public_key_der.empty()) return nullptr;
  auto checker = std::make_shared<UpdateChecker>();
  checker->settings = std::move(settings);
  checker->platform = std::move(platform);
  checker->self = checker;
  if (const auto text = checker->platform.read_state()) {
    checker->state = parse_update_state(*text);
  }
  return checker;
}

void page_shown(UpdateChecker& checker, bool offline_page) {
  checker.offline = offline_page;
  if (offline_page) return;
  if (!checker.page_seen) {
    checker.page_seen = true;
    schedule(checker);
  } else if (checker.due_waiting) {
    schedule(checker);
  }
}

void timer_fired(UpdateChecker& checker) {
  if (checker.page_seen) schedule(checker);
}

void update_now(UpdateChecker& checker) {
  if (!checker.offer) return;
  const Feed offer = std::move(*checker.offer);
  checker.offer.reset();
  checker.platform.hide_strip();
  if (checker.settings.target == UpdateTarget::linux_package) {
    if (offer.linux_download_page && checker.platform.open_download_page) {
      checker.platform.open_download_page(*offer.linux_download_page);
    }
  } else if (offer.windows && checker.platform.install) {
    // Downloaded and checked by `prepare_install` before the strip offered it.
    checker.platform.install(*offer.windows);
  } else if (offer.windows && checker.platform.run_installer) {
    fetch_installer(checker, *offer.windows);
  }
}

void later(UpdateChecker& checker) {
  if (!checker.offer) return;
  checker.offer.reset();
  checker.platform.hide_strip();
  checker.state.later = checker.platform.now();
  if (!save(checker)) report(checker, "the answer could not be kept in the profile");
  schedule(checker);
}

}  // namespace shell::updates

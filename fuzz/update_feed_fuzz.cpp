// The update feed and the check's state file on any bytes. The first byte picks what the rest is:
// 0, an envelope whose every signature counts as good (so the fuzzer gets past it to the reader);
// 1, the feed's signed bytes; otherwise, the profile's state file. Never a crash; a feed taken has
// every address on the site and a version that parses as its own text; a state written back reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/feed.h"
#include "updates/schedule.h"
#include "updates_crypto.h"

namespace {

constexpr std::string_view site = "kringwijzer.nl";

void check_feed(const std::expected<shell::updates::Feed, std::string>& feed) {
  if (!feed) return;
  const auto on_site = [](std::string_view address) {
    const auto parsed = shell::Url::parse(address);
    return parsed && shell::updates::is_site_address(*parsed, site);
  };
  if (feed->notes.size() > shell::updates::max_notes_size) std::abort();
  const auto version = shell::parse_semantic_version(feed->version_text);
  if (!version || !(*version == feed->version)) std::abort();
  if (feed->windows && (!on_site(feed->windows->address) || feed->windows->size == 0 ||
                        feed->windows->size > shell::updates::max_installer_size)) {
    std::abort();
  }
  if (feed->linux_download_page && !on_site(*feed->linux_download_page)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0: {
      auto crypto = shell::gtk::updates_crypto();
      crypto.verify_signature = [](std::string_view, std::string_view, std::string_view) {
        return true;
      };
      check_feed(shell::updates::read_feed(text, "key", site, crypto));
      break;
    }
    case 1:
      check_feed(shell::updates::read_verified_feed(text, site));
      break;
    default: {
      const auto state = shell::updates::parse_update_state(text);
      if (shell::updates::parse_update_state(shell::updates::format_update_state(state)) != state) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}

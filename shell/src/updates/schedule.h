// When the next update check is due, and what the profile keeps for it: the time of the last
// check, of the member's "Later", and the publication time of the newest feed accepted. Times are
// the wall clock's seconds since 1970 (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::updates {

inline constexpr std::int64_t check_interval = 24 * 60 * 60;
// A state file larger than this is not ours.
inline constexpr std::size_t max_state_file = 4096;

struct UpdateState {
  std::optional<std::int64_t> last_check;    // a fetch of the feed was started
  std::optional<std::int64_t> later;         // the member answered "Later"
  std::optional<std::uint64_t> newest_feed;  // "published" of the newest feed accepted

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// The profile file's text: "kringwijzer-updates 1" and then one "<name> <number>" a line.
// Unknown names, malformed lines, and a last line without its newline (cut short) are left out;
// another first line is no state at all.
UpdateState parse_update_state(std::string_view text);
std::string format_update_state(const UpdateState& state);

// Seconds from `now` until the next check: 0 when it is due. Due once `check_interval` has passed
// since both the last check and the last "Later". A time after `now` (the clock was put back)
// counts as `now`, so a check never comes sooner than the interval by the clock, and never waits
// longer than the interval from the moment the clock is seen to be back.
std::int64_t seconds_until_due(const UpdateState& state, std::int64_t now) noexcept;

}  // namespace shell::updates

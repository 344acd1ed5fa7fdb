#include "updates/schedule.h"

#include <algorithm>
#include <charconv>

namespace shell::updates {
namespace {

constexpr std::string_view first_line = "kringwijzer-updates 1";

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t wait_after(std::optional<std::int64_t> since, std::int64_t now) noexcept {
  if (!since) return 0;
  const std::int64_t from = std::min(*since, now);
  return std::max<std::int64_t>(0, from - now + check_interval);
}

}  // namespace

UpdateState parse_update_state(std::string_view text) {
  UpdateState state;
  if (text.size() > max_state_file) return state;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != first_line) return state;
      first = false;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (name == "last-check") {
      if (auto number = parse_number<std::int64_t>(value)) state.last_check = number;
    } else if (name == "later") {
      if (auto number = parse_number<std::int64_t>(value)) state.later = number;
    } else if (name == "newest-feed") {
      if (auto number = parse_number<std::uint64_t>(value)) state.newest_feed = number;
    }
  }
  return state;
}

std::string format_update_state(const UpdateState& state) {
  std::string text = std::string(first_line) + "\n";
  if (state.last_check) text += "last-check " + std::to_string(*state.last_check) + "\n";
  if (state.later) text += "later " + std::to_string(*state.later) + "\n";
  if (state.newest_feed) text += "newest-feed " + std::to_string(*state.newest_feed) + "\n";
  return text;
}

std::int64_t seconds_until_due(const UpdateState& state, std::int64_t now) noexcept {
  return std::max(wait_after(state.last_check, now), wait_after(state.later, now));
}

}  // namespace shell::updates

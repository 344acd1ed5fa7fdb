// The portable half of the opener facility: which addresses may be handed to the system, in what
// form, and how often. The hand-over itself is the backend's open_url.
#include "shell/opener.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "shell/handover.h"

namespace shell {
namespace {

constexpr std::array<std::string_view, 4> openable_schemes = {"http", "https", "mailto", "tel"};
constexpr std::array<std::string_view, 5> mail_fields = {"to", "cc", "bcc", "subject", "body"};

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_escape_at(std::string_view text, std::size_t at) noexcept {
  return at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0;
}

// Bytes that a handler's command line could read as more than part of one quoted argument
// (quotes, spaces, a backslash before the closing quote, the shell's operators), controls and
// non-ASCII bytes.
bool needs_encoding(unsigned char c) noexcept {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '^':
    case '|':
    case '`':
    case '\\':
      return true;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A '%' that starts no escape would be read as one, or as a variable, further on.
    if (needs_encoding(c) || (c == '%' && !is_escape_at(text, i))) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A mailto: field name as the mail program reads it: escapes decoded, case folded.
std::string field_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && is_escape_at(raw, i)) {
      name += lower(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      name += lower(raw[i]);
    }
  }
  return name;
}

bool is_mail_field(std::string_view name) noexcept {
  for (std::string_view field : mail_fields) {
    if (name == field) return true;
  }
  return false;
}

// "mailto:" + recipients + the kept fields; the fragment means nothing to a mail program.
std::string prepared_mailto(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  std::string out = "mailto:";
  append_encoded(out, rest.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = field.find('=');
    const std::string name = field_name(field.substr(0, equals));
    if (!is_mail_field(name)) continue;
    out += separator;
    out += name;
    out += '=';
    if (equals != std::string_view::npos) append_encoded(out, field.substr(equals + 1));
    separator = '&';
  }
  return out;
}

std::mutex process_throttle_mutex;
HandoverThrottle process_throttle;

std::chrono::steady_clock::time_point system_clock_now() noexcept {
  return std::chrono::steady_clock::now();
}
std::atomic<HandoverClock> handover_clock{system_clock_now};

}  // namespace

bool is_openable_scheme(std::string_view url) noexcept {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (std::string_view allowed : openable_schemes) {
    if (equals_ignoring_ascii_case(scheme, allowed)) return true;
  }
  return false;
}

std::optional<std::string> prepare_handover(std::string_view url, std::size_t web_limit) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // c_str() would cut the text at a NUL and hand over a different address.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string scheme = lower_case(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  const bool web = scheme == "http" || scheme == "https";
  if (!web && is_never_offered_scheme(scheme)) return std::nullopt;
  const std::size_t limit = web ? web_limit : max_handover_length;
  if (url.size() > limit) return std::nullopt;
  std::string prepared;
  if (scheme == "mailto") {
    prepared = prepared_mailto(rest);
  } else if (web) {
    for (const char c : url) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7f || c == '"') return std::nullopt;
    }
    prepared = std::string(url);
  } else {
    prepared = scheme + ':';
    append_encoded(prepared, rest);
  }
  if (prepared.size() > limit) return std::nullopt;
  return prepared;
}

bool admit_handover(HandoverThrottle& throttle, std::string_view address,
                    std::chrono::steady_clock::time_point now) {
  auto& recent = throttle.recent;
  while (!recent.empty() && now - recent.front().at >= HandoverThrottle::burst_window) {
    recent.pop_front();
  }
  for (const auto& earlier : recent) {
    if (earlier.address == address && now - earlier.at < HandoverThrottle::repeat_window) {
      return false;
    }
  }
  if (recent.size() >= HandoverThrottle::burst_limit) return false;
  recent.push_back({std::string(address), now});
  return true;
}

bool admit_process_handover(std::string_view address) noexcept {
  try {
    std::lock_guard lock(process_throttle_mutex);
    return admit_handover(process_throttle, address, handover_clock.load()());
  } catch (...) {
    return false;  // out of memory: nothing is handed over
  }
}

std::optional<std::string> next_handover(std::string_view url, std::size_t web_limit) noexcept {
  try {
    auto address = prepare_handover(url, web_limit);
    if (!address || !admit_process_handover(*address)) return std::nullopt;
    return address;
  } catch (...) {
    return std::nullopt;  // out of memory: nothing is handed over
  }
}

void set_handover_clock(HandoverClock clock) noexcept {
  handover_clock.store(clock != nullptr ? clock : system_clock_now);
}

}  // namespace shell

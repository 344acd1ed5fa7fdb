// The private channel between the web-process extension and the UI process: the extension asks,
// for each main-frame request, whether it may go out, and waits for the answer; and it tells, as a
// click on a link is dispatched, that the navigation it starts is the main frame's. No GLib here,
// so the encoding is shared by both sides and tested on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/web_permissions.h"

namespace shell::guard {

// Requests refused in the web process are rewritten to this scheme; the UI process fails every
// load of it without committing, so the current page stays.
inline constexpr std::string_view refused_scheme = "kw-refused";
inline constexpr std::string_view refused_uri = "kw-refused:navigation";

// Addresses longer than this are refused without asking (the longest address a browser keeps).
inline constexpr std::size_t max_uri_size = std::size_t{2} * 1024 * 1024;
inline constexpr std::size_t token_size = 64;  // hex digits of 32 random bytes

// How long the web process waits for an answer: long enough for a busy UI thread, short enough
// that a stuck one does not freeze the page. No answer in time means refused.
inline constexpr std::chrono::milliseconds answer_timeout{5000};

enum class Step : std::uint8_t { first_request = 0, redirect = 1 };

struct Hello {
  std::string token;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Question {
  std::uint64_t sequence = 0;
  std::uint64_t page_id = 0;
  Step step = Step::first_request;
  // When the asker stops waiting, on the system's monotonic clock (shared by both processes), in
  // milliseconds. A question read after it is refused without asking the hook: the web process has
  // already refused it, and the hook may act on its decision (hand the address over).
  std::uint64_t deadline_ms = 0;
  std::string uri;
  friend bool operator==(const Question&, const Question&) = default;
};
// A click on a link whose navigation loads the page's main frame: sent, and its Answer awaited,
// while the click is dispatched, so the UI process knows it before the engine asks for the
// navigation policy. A later one during the same click replaces it (the page's own listeners
// changed the link); an empty address withdraws it (the link no longer loads the main frame).
struct MainFrameLink {
  std::uint64_t sequence = 0;
  std::uint64_t page_id = 0;
  bool in_main_frame = false;  // the link is the main frame's own, not a frame's link to the top
  std::string uri;
  friend bool operator==(const MainFrameLink&, const MainFrameLink&) = default;
};
// The main frame's document is about to ask for a web permission of `kind`: sent, and its Answer
// awaited, by the main frame's asking calls just before they call the engine, so the UI process
// knows of it before the engine's request arrives. A request without one is nobody's to answer.
struct AskingAnnouncement {
  std::uint64_t sequence = 0;
  std::uint64_t page_id = 0;
  WebPermissionKind kind = WebPermissionKind::other;
  friend bool operator==(const AskingAnnouncement&, const AskingAnnouncement&) = default;
};
struct Answer {
  std::uint64_t sequence = 0;
  bool allow = false;
  friend bool operator==(const Answer&, const Answer&) = default;
};
using Message = std::variant<Hello, Question, MainFrameLink, AskingAnnouncement, Answer>;

// One frame: a 4-byte little-endian payload length, then the payload (type byte and fields).
std::string encode(const Message& message);

enum class DecodeStatus : std::uint8_t { message, incomplete, malformed };
struct Decoded {
  DecodeStatus status = DecodeStatus::incomplete;
  Message message;
  std::size_t consumed = 0;  // bytes of `input` taken by the message
};
// Reads the first frame of `input`. A frame that can never become valid (unknown type, a length
// over the limit, fields that do not fill the payload exactly) is malformed.
Decoded decode(std::string_view input);

// The system's monotonic clock in milliseconds, as both processes read it.
std::uint64_t monotonic_ms() noexcept;

// Whether the asker gave up on `question` before `now_ms`.
inline bool expired(const Question& question, std::uint64_t now_ms) noexcept {
  return now_ms >= question.deadline_ms;
}

// Compares in time independent of where the texts differ.
bool same_token(std::string_view a, std::string_view b) noexcept;

// 64 hex digits from the kernel's random source, or nothing when it gives none.
std::optional<std::string> random_token();

// Whether a request that the web process is about to send loads the page's main frame.
// `fetch_dest` is the request's Sec-Fetch-Dest header: "document" for the main frame, "iframe"
// for frames. Where the engine adds none (plain http off loopback, other schemes) the page's
// in-progress address tells: it equals the request's address, or for a redirect step the address
// that answered with the redirect.
bool is_main_frame_request(std::optional<std::string_view> fetch_dest, std::string_view page_uri,
                           std::string_view request_uri,
                           std::optional<std::string_view> redirected_from);

}  // namespace shell::guard

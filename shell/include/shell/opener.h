// Hands addresses to the operating system's default handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facility.h"
#include "shell/window.h"

namespace shell {

// Whether `url` has a scheme that a page may have opened by the opener facility's open_url
// command: web addresses, mail and telephone. That command asks no one, so it opens nothing
// else; another program's address leaves the app only from the user's click, after the
// question (decide_handover in shell/handover.h).
bool is_openable_scheme(std::string_view url) noexcept;

// Mail, phone and other programs' addresses longer than this are not handed over: their
// handlers cut or misread long command lines. Web addresses go as long as the platform carries
// them (`web_limit` below, the backend's measured figure).
inline constexpr std::size_t max_handover_length = 2048;

// The text that goes to the system for `url`, or nothing when it must not go: a scheme that never
// leaves the app, a NUL, more than the limit before or after preparing. A mailto: address keeps
// only its to, cc, bcc, subject and body fields (mail programs have honoured attach=). In all
// but web addresses, quotes, spaces, controls, non-ASCII bytes, stray '%' and the characters a
// command line gives a meaning (< > ^ | `) are percent-encoded, so the address stays one
// argument of the handler's command line. http and https addresses, which reach here in the URL
// parser's form, pass unchanged up to `web_limit` bytes, and are refused when they hold a space,
// a quote or a control.
std::optional<std::string> prepare_handover(std::string_view url,
                                            std::size_t web_limit = max_handover_length);

// The recent hand-overs, to drop what would flood the desktop: the same address again within
// 2 s, and any beyond 5 in 10 s.
struct HandoverThrottle {
  static constexpr std::chrono::seconds repeat_window{2};
  static constexpr std::chrono::seconds burst_window{10};
  static constexpr std::size_t burst_limit = 5;
  struct Recent {
    std::string address;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Recent> recent;  // admitted within the last burst_window, oldest first
};

// Whether `address` may be handed over at `now`; an admitted address is remembered.
bool admit_handover(HandoverThrottle& throttle, std::string_view address,
                    std::chrono::steady_clock::time_point now);

// Whether the process's own throttle admits `address` (prepared) now; an admitted one is
// remembered. Safe to call from any thread.
bool admit_process_handover(std::string_view address) noexcept;

// What the backends hand over for `url` without asking anyone: its prepared text, when the
// process's own throttle admits it now. Safe to call from any thread.
std::optional<std::string> next_handover(std::string_view url,
                                         std::size_t web_limit = max_handover_length) noexcept;

// The clock the process's throttle reads; tests put their own in place.
using HandoverClock = std::chrono::steady_clock::time_point (*)() noexcept;
void set_handover_clock(HandoverClock clock) noexcept;

// Hands `url` to the system's program for its scheme as decide_handover rules for `cause`: at
// once, after the question in the cause's window, or not at all (with the notice there when the
// user's click opens nothing). Does not wait for the program; drops every failure. What goes out
// has passed prepare_handover and the process's throttle.
void open_url(std::string_view url, const NavigationCause& cause = {}) noexcept;

// The opener facility with its default settings.
Facility opener_facility();

}  // namespace shell

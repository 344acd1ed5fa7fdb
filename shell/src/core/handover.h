// Hand-over carried out: what becomes of an address a window does not show. The class, the
// preparation, the process's throttle, the question through the window's queue, the remembered
// answers and the notice, once for both platforms; the platform only finds the program, launches,
// shows the question and shows the notice.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform.h"
#include "shell/window.h"

namespace shell::core {

struct WindowCore;

// How long the link notice stays.
inline constexpr std::chrono::milliseconds notice_shown{4000};

// The hand-over state of a window: the program question it shows or keeps waiting, if any.
struct HandoverRecord {
  std::optional<QuestionId> question;
};

// Hands `url` to the system as decide_handover rules for `cause`, in `core`'s window (none: an
// address without a window, which gets neither question nor notice). Never throws.
void hand_over(WindowCore* core, std::string_view url, const NavigationCause& cause) noexcept;

// Whether the top-level navigation to `url` that has just started is to be left to the
// platform's own launch event (which raises only for a scheme that has a program): another
// program's scheme for which the system has one. Without a program the navigation goes to the
// navigation hook like any other, so that the user's click gets the notice.
bool leave_to_launch_event(WindowCore& core, const Url& url);

// A new-window request acts only on the user's gesture: without one, nothing opens, nothing is
// handed to the system and no page of the window changes.
constexpr bool new_window_may_act(const NavigationCause& cause) noexcept {
  return cause.source != HandoverSource::script;
}

// Tells the user that their click opened nothing (the engine refused it by itself).
void notice_nothing_opens(WindowCore& core);

// The window's main frame committed another page: the program question asked for the page that
// is gone goes with it.
void page_changed(WindowCore& core);

}  // namespace shell::core

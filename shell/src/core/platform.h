// What the core asks of a platform for one window: primitives only (find, launch, load, ask,
// notify, time). A backend fills one `Platform` per window when it creates the window's core;
// every decision about what to do with them is the core's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/handover.h"
#include "shell/opener.h"
#include "shell/window.h"

namespace shell::core {

using TimePoint = std::chrono::steady_clock::time_point;

// The core's timers of a window; at most one of each kind runs at a time. Starting one that runs
// starts it again with the new wait; each runs out once.
enum class Timer : std::uint8_t {
  recovery_retry,  // the offline page's or a crashed page's next automatic load
  network_check,   // looks at the system's network hint while a retry waits
  abort_check,     // decides on an aborted load once what explains it had its chance
  creation,        // creates the web view again after a failure
  hang_check,      // looks again at a renderer that did not respond
  notice,          // takes the link notice away again
};

// Where a question is put: in the window above the page (the user may go on using the page), or
// as a dialog of the window that must be answered first.
enum class QuestionPlace : std::uint8_t { in_window, dialog };

// What a question is about, for the window's question queue: a newer question of a kind that
// `newer_replaces` takes the place of an older one of its kind, shown or waiting.
enum class QuestionKind : std::uint8_t { program, close, web_permission };

// A two-button question of the app's own. The first button accepts, the second refuses (and is
// the default); `always`, when not empty, is the text of a check box beside them.
struct Question {
  QuestionPlace place = QuestionPlace::in_window;
  std::string text;    // "kringwijzer.nl wil Zoom openen."
  std::string accept;  // "Openen"
  std::string refuse;  // "Annuleren"
  std::string always;  // "Altijd toestaan voor kringwijzer.nl"; empty: no box
  QuestionKind kind = QuestionKind::program;
  bool newer_replaces = false;
};

using QuestionId = std::uint64_t;

// A file's identity on its volume (device and inode; volume serial number and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class Reply : std::uint8_t {
  accepted,
  refused,
  unanswered,  // the question went without an answer: closed, replaced, the window gone
};

struct Answer {
  Reply reply = Reply::unanswered;
  bool always = false;  // the box was ticked (only with accepted)
};

// The system's own primitives, the same for every window and for addresses that come without a
// window: each backend implements them once (tests/core/fake_platform.cpp for the core's tests).
namespace system {
// The name of the program the system has for `scheme` (lower case, no colon; the name may be
// empty); nothing when none is registered.
std::optional<std::string> program_for_scheme(std::string_view scheme);
// Starts the system's program for `address` (prepared and admitted by the core) and does not
// wait for it. Failures are dropped.
void launch(const std::string& address, SchemeClass scheme);
// The longest web address the platform carries to a program.
std::size_t web_handover_limit();
}  // namespace system

struct Platform {
  std::function<std::optional<std::string>(std::string_view scheme)> program_for_scheme =
      system::program_for_scheme;
  std::function<void(const std::string& address, SchemeClass scheme)> launch = system::launch;
  std::size_t web_handover_limit = system::web_handover_limit();

  // Loads `address` in the window's web view (through the navigation hook, like any load).
  std::function<void(const std::string& address)> load;
  // Shows the offline page in place of the page at `address`; false when it cannot be shown.
  std::function<bool(const std::string& address)> show_offline_page;
  // Loads the page shown again; a renderer that went is replaced by a new one for it.
  std::function<void()> reload;
  // Ends a renderer that does not respond, before the page is loaded again; empty where the
  // reload replaces it by itself.
  std::function<void()> end_renderer;
  // Whether the renderer responds now; empty where the platform reports a lasting hang again by
  // itself.
  std::function<bool()> renderer_responsive;
  // Makes the web view again (in a new environment where the platform has one), reported back
  // through `web_view_ready` or `creation_failed`. Empty where the platform never makes its web
  // view again: its view outlives its processes.
  std::function<void()> recreate_web_view;
  // Creates the web view's controller again in the same environment.
  std::function<void()> retry_web_view_creation;
  // Tells the user `message` in a dialog of the app's own, then ends as after a failed start
  // (`report` on standard error); a window other than the main one just closes.
  std::function<void(const std::string& message, const std::string& report)> give_up;

  // Puts `question` to the user; the answer comes back through `question_answered` with the same
  // id, exactly once (unanswered when it is withdrawn or the window goes).
  std::function<void(QuestionId id, const Question& question)> ask;
  // Takes a question that is still shown away; its answer is `unanswered`.
  std::function<void(QuestionId id)> withdraw;
  // Shows a short notice across the top of the window until `hide_notice`.
  std::function<void(std::string_view text)> show_notice;
  std::function<void()> hide_notice;

  // Timers of the event loop; `timer_fired` reports one that ran out.
  std::function<void(Timer timer, std::chrono::milliseconds wait)> start_timer;
  std::function<void(Timer timer)> stop_timer;
  // The monotonic clock.
  std::function<TimePoint()> now;
  // The system's network hint: whether it says the internet is reachable; nothing when it
  // cannot say. Only a hint: it is often wrong.
  std::function<std::optional<bool>()> network_online;

  // Closes the window (after the core has decided that it may close).
  std::function<void()> close_window;

  // Downloads: the identity of the plain file at `path` (no link, no folder), nothing without
  // one; removes the file at `path` only if it is still the plain file `identity` (and, where the
  // engine writes elsewhere until a download completes, still empty); tells the app's download
  // hook of a download's end.
  std::function<std::optional<FileIdentity>(const std::filesystem::path& path)> identify_file;
  std::function<void(const std::filesystem::path& path, const FileIdentity& identity)>
      remove_placeholder;
  std::function<void(const DownloadFinished& end)> report_download_end;
  // Gives the system our reason why the session should not end now, and takes it back (Windows;
  // absent elsewhere).
  std::function<void(std::string_view reason)> block_shutdown;
  std::function<void()> unblock_shutdown;

  // Answers a page's permission request the backend holds: allowed or refused (and kept so by
  // the engine where it keeps answers), or, with nothing, refused for this once without keeping.
  std::function<void(std::uint64_t request, std::optional<bool> allowed)> settle_permission;
};

}  // namespace shell::core

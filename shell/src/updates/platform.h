// What a backend does for the update check: the primitives, and nothing it decides. Each backend
// fills one UpdatePlatform; the checker (updates/checker.h) calls these on the UI thread and
// expects the callbacks there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updates/crypto.h"
#include "updates/feed.h"

namespace shell::updates {

enum class FetchStatus {
  complete,   // a 2xx answer whose whole body was read
  redirect,   // a 3xx answer with a Location; not followed by the backend
  refused,    // any other HTTP status
  too_large,  // the body (or its announced length) went past the limit; reading stopped there
  failed,     // no answer: name, connection, TLS, time-out, or the body cut off
};

struct FetchResult {
  FetchStatus status = FetchStatus::failed;
  unsigned http_status = 0;
  std::string location;  // the Location header of a redirect, as sent
  std::string body;      // of a complete answer only
  std::string error;     // a short description of what failed
};

using FetchDone = std::function<void(FetchResult)>;

// The strip at the top of the window.
struct UpdateStrip {
  std::string text;           // "Er is een nieuwe versie van Kringwijzer (1.1.0)."
  std::string update_button;  // "Nu bijwerken"
  std::string later_button;   // "Later"
  std::string notes;          // the feed's release notes, for a tooltip or a second line
};

struct UpdatePlatform {
  // The wall clock, seconds since 1970 (UTC).
  std::function<std::int64_t()> now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // Calls the checker's `timer_fired` after `seconds`; a new call replaces the one waiting.
  std::function<void(std::int64_t seconds)> start_timer;
  // One GET of `address` in the background, with the system's proxy settings and trust store and
  // a time-out, following no redirect, reading at most `max_bytes` of the body (stopping there,
  // not after); `done` once, on the UI thread, unless the checker is gone by then.
  std::function<void(const std::string& address, std::size_t max_bytes, FetchDone done)> fetch;
  Crypto crypto;
  // The profile's state file: its text, or nothing when it is missing or cannot be read; and
  // replacing it whole (false when nothing changed, a full disk say).
  std::function<std::optional<std::string>()> read_state;
  std::function<bool(const std::string& text)> write_state;
  std::function<void(const UpdateStrip& strip)> show_strip;
  std::function<void()> hide_strip;
  // "Nu bijwerken" on a platform whose package manager updates the app: the feed's download page
  // in the member's browser, through the process's hand-over throttle.
  std::function<void(const std::string& address)> open_download_page;
  // Windows, before the strip offers a version: its installer downloaded and checked (with
  // `installer_mismatch`, and its signer); `ready` once, on the UI thread, with nothing for a
  // checked installer, else why not. Only then is the version offered. Empty elsewhere.
  std::function<void(const WindowsInstaller& installer,
                     std::function<void(std::optional<std::string> problem)> ready)>
      prepare_install;
  // "Nu bijwerken" on Windows: the prepared installer run. Empty elsewhere. A backend that
  // fills these two leaves `run_installer` empty.
  std::function<void(const WindowsInstaller& installer)> install;
  // "Nu bijwerken" on Windows, once the checker has fetched the feed's installer from the site
  // and found its size and SHA-256 to be the feed's: save `bytes` where only the user can write
  // and start it. Empty elsewhere.
  std::function<void(const WindowsInstaller& installer, std::string bytes)> run_installer;
  // One line for standard error (without its newline).
  std::function<void(std::string_view line)> report;
};

}  // namespace shell::updates

// Downloads in progress of one window: the names they hold, whether they are paused, the question
// before closing while one runs, and what a session's end leaves behind (nothing of ours).
// The backend reports what its engine tells; every decision is made here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform.h"

namespace shell::core {

struct WindowCore;

using DownloadId = std::uint64_t;

// A download's name held by the app's own empty file at its destination, known by the file's
// identity, so that a file that took its place meanwhile is never removed.
struct HeldName {
  std::filesystem::path path;
  FileIdentity identity;
};

struct DownloadInProgress {
  std::string url;
  std::optional<HeldName> held;
  bool paused = false;  // stopped, but the engine may still resume it and write to its name
};

enum class DownloadOutcome : std::uint8_t { completed, failed, cancelled };

// Why WebView2 interrupted a download: the values of COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON that
// the core tells apart (any other value is just a reason).
namespace interrupt_reason {
inline constexpr std::int32_t file_too_short = 10;
inline constexpr std::int32_t file_hash_mismatch = 11;
inline constexpr std::int32_t server_no_range = 18;
inline constexpr std::int32_t user_canceled = 26;
inline constexpr std::int32_t user_paused = 28;
}  // namespace interrupt_reason

struct Interruption {
  std::int32_t reason = 0;
  bool can_resume = false;  // the engine's own CanResume
};

// What an interruption is: a pause (the engine may resume it, by itself or at the user's hand, and
// write to its name again), or the download's end.
enum class InterruptionMeaning : std::uint8_t { paused, failed, cancelled };
InterruptionMeaning meaning_of(const Interruption& interruption) noexcept;

struct Downloads {
  std::map<DownloadId, DownloadInProgress> running;  // running or paused
  std::optional<QuestionId> close_question;          // shown or waiting
  bool shutdown_blocked = false;                     // our reason is in the system's list
  // What runs just before the window closes at the asking close's word (the updater's
  // installer; false keeps the window after all), or instead when the user keeps the window.
  std::function<bool()> before_close;
  std::function<void()> if_kept;
};

// The download hook let download `id` go on; `reserved` is the file it created to hold the name
// (taken by its identity now, before the engine can write there).
void download_started(WindowCore& core, DownloadId id, std::string url,
                      const std::optional<std::filesystem::path>& reserved);
// The hook created `reserved` to hold the download's name after its start (WebKitGTK asks for
// the destination later).
void download_reserved(WindowCore& core, DownloadId id, const std::filesystem::path& reserved);
// The engine interrupted it (WebView2): paused or ended, as `meaning_of` says.
void download_interrupted(WindowCore& core, DownloadId id, const Interruption& interruption);
// It runs again after a pause.
void download_resumed(WindowCore& core, DownloadId id);
// It ended; `file` is where a completed download was written.
void download_ended(WindowCore& core, DownloadId id, DownloadOutcome outcome,
                    const std::optional<std::filesystem::path>& file);
// The engine ended every download with its web view (closed or gone): their names are freed.
void downloads_dropped(WindowCore& core);

// The user asks to close the window: closed at once, or after the close question's "Afsluiten"
// while a download runs or is paused. `before_close`, when given, runs just before the window
// closes (false from it keeps the window); `if_kept` instead when the user keeps it ("Wachten").
void close_requested(WindowCore& core, std::function<bool()> before_close = {},
                     std::function<void()> if_kept = {});

// The system asks whether the session may end: true when it may. While a download runs the
// answer is no, with our reason given to the system and the close question put to the user.
bool session_may_end(WindowCore& core);
// The system's decision after asking: the session ends (whatever was answered), or it goes on.
void session_decided(WindowCore& core, bool ending);

bool downloads_running(const WindowCore& core) noexcept;
// Whether download `id` is still in the account (running or paused).
bool download_in_progress(const WindowCore& core, DownloadId id) noexcept;

}  // namespace shell::core

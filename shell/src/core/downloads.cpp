#include "downloads.h"

#include <utility>
#include <vector>

#include "questions.h"
#include "shell/close_question.h"
#include "window_core.h"

namespace shell::core {
namespace {

// Interruptions after which the engine may go on by itself (WebView2 documents these for
// CanResume): the download still writes to its name, whatever CanResume says meanwhile.
bool resumes_by_itself(std::int32_t reason) noexcept {
  return reason == interrupt_reason::server_no_range ||
         reason == interrupt_reason::file_hash_mismatch ||
         reason == interrupt_reason::file_too_short;
}

void free_name(const Platform& platform, const DownloadInProgress& download) {
  if (download.held && platform.remove_placeholder) {
    platform.remove_placeholder(download.held->path, download.held->identity);
  }
}

void release_shutdown(WindowCore& core) {
  if (!std::exchange(core.downloads.shutdown_blocked, false)) return;
  if (core.platform.unblock_shutdown) core.platform.unblock_shutdown();
}

// The download leaves the account: its name is freed unless it completed (the engine wrote the
// file over our placeholder), and the app's hook hears of its end, once.
void end(WindowCore& core, DownloadId id, DownloadOutcome outcome,
         const std::optional<std::filesystem::path>& file) {
  auto found = core.downloads.running.find(id);
  if (found == core.downloads.running.end()) return;
  DownloadInProgress download = std::move(found->second);
  core.downloads.running.erase(found);
  if (outcome != DownloadOutcome::completed) free_name(core.platform, download);
  if (core.downloads.running.empty()) release_shutdown(core);
  DownloadFinished finished{std::move(download.url), std::nullopt,
                            outcome == DownloadOutcome::completed};
  if (finished.success && file && !file->empty()) finished.path = *file;
  if (core.platform.report_download_end) core.platform.report_download_end(finished);
}

// Every download leaves the account unfinished.
void end_all(WindowCore& core) {
  std::vector<DownloadId> ids;
  for (const auto& [id, download] : core.downloads.running) ids.push_back(id);
  for (const DownloadId id : ids) end(core, id, DownloadOutcome::cancelled, std::nullopt);
}

// The window closes now, after what was to run just before.
void close_now(WindowCore& core) {
  core.downloads.if_kept = {};
  if (auto before = std::exchange(core.downloads.before_close, {}); before && !before()) return;
  if (core.platform.close_window) core.platform.close_window();  // the window may be gone now
}

void ask_close_question(WindowCore& core) {
  if (core.downloads.close_question) return;  // asked already: one question, not two
  Question question;
  question.place = QuestionPlace::dialog;
  question.text = download_close_question;
  question.accept = download_close_anyway;
  question.refuse = download_close_wait;
  question.kind = QuestionKind::close;
  WindowCore* self = &core;
  // Set before the answer can come: a platform may answer within `ask`.
  core.downloads.close_question = 0;
  const QuestionId id = ask(core, std::move(question), [self](const Answer& answer) {
    self->downloads.close_question.reset();
    if (answer.reply == Reply::accepted) return close_now(*self);
    self->downloads.before_close = {};  // kept open: nothing of the closing runs
    if (auto kept = std::exchange(self->downloads.if_kept, {})) kept();
  });
  if (core.downloads.close_question) core.downloads.close_question = id;
}

}  // namespace

InterruptionMeaning meaning_of(const Interruption& interruption) noexcept {
  // A held name is freed only once the engine can no longer write to it.
  if (interruption.reason == interrupt_reason::user_paused || interruption.can_resume ||
      resumes_by_itself(interruption.reason)) {
    return InterruptionMeaning::paused;
  }
  return interruption.reason == interrupt_reason::user_canceled ? InterruptionMeaning::cancelled
                                                                : InterruptionMeaning::failed;
}

void download_started(WindowCore& core, DownloadId id, std::string url,
                      const std::optional<std::filesystem::path>& reserved) {
  core.downloads.running.insert_or_assign(id,
                                          DownloadInProgress{std::move(url), std::nullopt, false});
  if (reserved) download_reserved(core, id, *reserved);
}

void download_reserved(WindowCore& core, DownloadId id, const std::filesystem::path& reserved) {
  auto found = core.downloads.running.find(id);
  if (found == core.downloads.running.end() || !core.platform.identify_file) return;
  // Known by its identity from now on, before the engine can write there.
  if (const auto identity = core.platform.identify_file(reserved)) {
    found->second.held = HeldName{reserved, *identity};
  }
}

void download_interrupted(WindowCore& core, DownloadId id, const Interruption& interruption) {
  switch (meaning_of(interruption)) {
    case InterruptionMeaning::paused:
      if (auto found = core.downloads.running.find(id); found != core.downloads.running.end()) {
        found->second.paused = true;
      }
      return;
    case InterruptionMeaning::failed:
      end(core, id, DownloadOutcome::failed, std::nullopt);
      return;
    case InterruptionMeaning::cancelled:
      end(core, id, DownloadOutcome::cancelled, std::nullopt);
      return;
  }
}

void download_resumed(WindowCore& core, DownloadId id) {
  if (auto found = core.downloads.running.find(id); found != core.downloads.running.end()) {
    found->second.paused = false;
  }
}

void download_ended(WindowCore& core, DownloadId id, DownloadOutcome outcome,
                    const std::optional<std::filesystem::path>& file) {
  end(core, id, outcome, file);
}

void downloads_dropped(WindowCore& core) { end_all(core); }

void close_requested(WindowCore& core, std::function<bool()> before_close,
                     std::function<void()> if_kept) {
  if (before_close) core.downloads.before_close = std::move(before_close);
  if (if_kept) core.downloads.if_kept = std::move(if_kept);
  if (!downloads_running(core)) return close_now(core);
  ask_close_question(core);
}

bool session_may_end(WindowCore& core) {
  if (!downloads_running(core)) return true;
  if (!core.downloads.shutdown_blocked && core.platform.block_shutdown) {
    core.downloads.shutdown_blocked = true;
    core.platform.block_shutdown(download_shutdown_reason);
  }
  ask_close_question(core);
  return false;
}

void session_decided(WindowCore& core, bool ending) {
  // Ending anyway: the process may be ended at any moment from here on, so nothing of ours may
  // stay behind (the empty files holding names).
  if (ending) end_all(core);
  release_shutdown(core);
}

bool downloads_running(const WindowCore& core) noexcept { return !core.downloads.running.empty(); }

bool download_in_progress(const WindowCore& core, DownloadId id) noexcept {
  return core.downloads.running.contains(id);
}

}  // namespace shell::core

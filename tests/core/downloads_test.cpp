// Downloads in progress against the fake platform: what the backend reports (started, interrupted,
// resumed, ended, the user closing, the session ending) in; files removed, ends reported,
// questions asked, the window closed and the shutdown blocked out.
#include <gtest/gtest.h>

#include <sstream>

#include "core/downloads.h"
#include "fake_platform.h"
#include "shell/close_question.h"

namespace shell::core {
namespace {

using testing::FakePlatform;

constexpr std::int32_t network_failed =
    12;  // COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
constexpr std::int32_t user_shutdown = 27;

const std::string close_question(download_close_question);

// One step a line: "start ID URL [RESERVED]", "reserve ID RESERVED" (after the start), "interrupt
// ID REASON CAN_RESUME", "resume ID", "end ID completed|failed|cancelled [FILE]", "dropped",
// "close", "close-for-update starts|fails" (the updater's close: its installer just before the
// window goes), "answer accepted|refused| unanswered" (the close question on screen), "query-end" (its
// result is written down as a call: "may end" or "may not end"), "session ends", "session goes on".
void run(FakePlatform& fake, WindowCore& core, const std::string& step) {
  std::istringstream words(step);
  std::string verb;
  words >> verb;
  DownloadId id = 0;
  if (verb == "start") {
    std::string url, reserved;
    words >> id >> url >> reserved;
    download_started(
        core, id, url,
        reserved.empty() ? std::nullopt : std::optional<std::filesystem::path>(reserved));
  } else if (verb == "reserve") {
    std::string reserved;
    words >> id >> reserved;
    download_reserved(core, id, reserved);
  } else if (verb == "interrupt") {
    std::int32_t reason = 0;
    int can_resume = 0;
    words >> id >> reason >> can_resume;
    download_interrupted(core, id, {reason, can_resume != 0});
  } else if (verb == "resume") {
    words >> id;
    download_resumed(core, id);
  } else if (verb == "end") {
    std::string outcome, file;
    words >> id >> outcome >> file;
    const DownloadOutcome kind = outcome == "completed" ? DownloadOutcome::completed
                                 : outcome == "failed"  ? DownloadOutcome::failed
                                                        : DownloadOutcome::cancelled;
    download_ended(core, id, kind,
                   file.empty() ? std::nullopt : std::optional<std::filesystem::path>(file));
  } else if (verb == "dropped") {
    downloads_dropped(core);
  } else if (verb == "close") {
    close_requested(core);
  } else if (verb == "close-for-update") {
    std::string installer;
    words >> installer;
    close_requested(
        core,
        [&fake, starts = installer == "starts"] {
          fake.calls.push_back(starts ? "installer started" : "installer did not start");
          return starts;
        },
        [&fake] { fake.calls.push_back("kept open"); });
  } else if (verb == "answer") {
    std::string reply;
    words >> reply;
    const QuestionId shown = fake.shown_id(close_question);
    ASSERT_NE(shown, 0U) << "no close question on screen for: " << step;
    fake.answer(core, shown,
                reply == "accepted"  ? Reply::accepted
                : reply == "refused" ? Reply::refused
                                     : Reply::unanswered);
  } else if (verb == "query-end") {
    fake.calls.push_back(session_may_end(core) ? "may end" : "may not end");
  } else if (verb == "session") {
    std::string what;
    words >> what;
    session_decided(core, what == "ends");
  } else {
    FAIL() << "unknown step: " << step;
  }
}

struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> calls;
};

const std::string ask_close = "ask " + close_question;
const std::string block = "block_shutdown " + std::string(download_shutdown_reason);

TEST(Downloads, HeldNamesAreFreedOnlyWhenTheEngineCanNoLongerWriteToThem) {
  const Case cases[] = {
      {"completed: the file took the placeholder's place, which stays",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "end 1 completed /d/a.pdf"},
       {"download_end https://k.nl/a.pdf completed /d/a.pdf"}},
      {"failed: the placeholder, known by its identity, goes",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "end 1 failed"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"refused at its start: cancelled, the name freed",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "end 1 cancelled"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"no placeholder of the hook's: nothing to remove",
       {"start 1 https://k.nl/a.pdf", "end 1 failed"},
       {"download_end https://k.nl/a.pdf not completed"}},
      {"a reserved name that is no plain file any more is never removed",
       {"start 1 https://k.nl/a.pdf /d/missing.pdf", "end 1 failed"},
       {"download_end https://k.nl/a.pdf not completed"}},
      {"the end is reported once, whatever the engine reports after it",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "end 1 failed", "end 1 completed /d/a.pdf",
        "interrupt 1 12 0", "resume 1"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"a name reserved after the start (WebKitGTK's destination) is held the same",
       {"start 1 https://k.nl/a.pdf", "reserve 1 /d/a.pdf", "end 1 failed"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"a name reserved for a download already ended is left to whoever made it",
       {"start 1 https://k.nl/a.pdf", "end 1 cancelled", "reserve 1 /d/a.pdf"},
       {"download_end https://k.nl/a.pdf not completed"}},
      {"a completion without a path names none",
       {"start 1 https://k.nl/a.pdf", "end 1 completed"},
       {"download_end https://k.nl/a.pdf completed"}},
      {"paused by the user (the runtime's panel): nothing freed, nothing reported",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 1"},
       {}},
      {"paused with CanResume FALSE: still a pause",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 0"},
       {}},
      {"paused, resumed, completed: written over the held name",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 1", "resume 1",
        "end 1 completed /d/a.pdf"},
       {"download_end https://k.nl/a.pdf completed /d/a.pdf"}},
      {"an interruption the runtime resumes by itself keeps the name, whatever CanResume says",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 18 0", "interrupt 1 10 0",
        "interrupt 1 11 0"},
       {}},
      {"a network failure the user can resume keeps the name",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 12 1"},
       {}},
      {"a network failure that cannot resume ends it",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 12 0"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"paused, then cancelled in the panel: the end",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 1", "interrupt 1 26 0"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"the web view goes: every download ends, paused ones too, each once",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "start 2 https://k.nl/b.pdf /d/b.pdf",
        "interrupt 2 28 1", "dropped", "end 1 completed /d/a.pdf"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed",
        "remove_placeholder /d/b.pdf #2", "download_end https://k.nl/b.pdf not completed"}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const auto core = fake.make_core();
    for (const std::string& step : c.steps) run(fake, *core, step);
    EXPECT_EQ(fake.take_calls(), c.calls) << c.name;
  }
}

TEST(Downloads, ClosingWhileOneRunsOrIsPausedAsksFirst) {
  const Case cases[] = {
      {"no download: the window closes", {"close"}, {"close_window"}},
      {"ended downloads do not ask",
       {"start 1 https://k.nl/a.pdf", "end 1 completed", "close"},
       {"download_end https://k.nl/a.pdf completed", "close_window"}},
      {"a running download: asked; Afsluiten closes",
       {"start 1 https://k.nl/a.pdf", "close", "answer accepted"},
       {ask_close, "close_window"}},
      {"Wachten keeps the window; asking again asks again",
       {"start 1 https://k.nl/a.pdf", "close", "answer refused", "close", "answer accepted"},
       {ask_close, ask_close, "close_window"}},
      {"the question closed without an answer keeps the window",
       {"start 1 https://k.nl/a.pdf", "close", "answer unanswered"},
       {ask_close}},
      {"a paused download still asks",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 1", "close"},
       {ask_close}},
      {"a second close while the question is up asks no second question",
       {"start 1 https://k.nl/a.pdf", "close", "close", "answer accepted"},
       {ask_close, "close_window"}},
      {"the download ends while asked: Afsluiten still closes",
       {"start 1 https://k.nl/a.pdf", "close", "end 1 completed", "answer accepted"},
       {ask_close, "download_end https://k.nl/a.pdf completed", "close_window"}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const auto core = fake.make_core();
    for (const std::string& step : c.steps) run(fake, *core, step);
    EXPECT_EQ(fake.take_calls(), c.calls) << c.name;
  }
}

TEST(Downloads, AnUpdatesInstallerStartsOnlyAsTheWindowCloses) {
  const Case cases[] = {
      {"no download: the installer, then the window closes",
       {"close-for-update starts"},
       {"installer started", "close_window"}},
      {"an installer that does not start keeps the window",
       {"close-for-update fails"},
       {"installer did not start"}},
      {"a running download: asked first; Afsluiten starts the installer and closes",
       {"start 1 https://k.nl/a.pdf", "close-for-update starts", "answer accepted"},
       {ask_close, "installer started", "close_window"}},
      {"Wachten keeps the window and starts nothing, also at a later plain close",
       {"start 1 https://k.nl/a.pdf", "close-for-update starts", "answer refused", "close",
        "answer accepted"},
       {ask_close, "kept open", ask_close, "close_window"}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const auto core = fake.make_core();
    for (const std::string& step : c.steps) run(fake, *core, step);
    EXPECT_EQ(fake.take_calls(), c.calls) << c.name;
  }
}

TEST(Downloads, TheCloseQuestionIsADialogOfTheAppsOwnWords) {
  FakePlatform fake;
  const auto core = fake.make_core();
  run(fake, *core, "start 1 https://k.nl/a.pdf");
  run(fake, *core, "close");
  const QuestionId id = fake.shown_id(close_question);
  ASSERT_NE(id, 0U);
  const Question& shown = fake.shown.at(id);
  EXPECT_EQ(shown.place, QuestionPlace::dialog);
  EXPECT_EQ(shown.accept, "Afsluiten");
  EXPECT_EQ(shown.refuse, "Wachten");
  EXPECT_EQ(shown.always, "");
}

TEST(Downloads, ASessionEndingWhileOneRunsIsHeldUpAndLeavesNothingBehind) {
  const Case cases[] = {
      {"no download: the session may end", {"query-end", "session ends"}, {"may end"}},
      {"a running download: our reason, the close question, and no",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "query-end"},
       {block, ask_close, "may not end"}},
      {"asked twice: one reason, one question",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "query-end", "query-end"},
       {block, ask_close, "may not end", "may not end"}},
      {"a paused download holds it up too",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "interrupt 1 28 1", "query-end"},
       {block, ask_close, "may not end"}},
      {"the session goes on: the reason goes, the download and the question stay",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "query-end", "session goes-on", "close"},
       {block, ask_close, "may not end", "unblock_shutdown"}},
      {"it ends anyway: the held names are freed, the downloads forgotten",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "start 2 https://k.nl/b.pdf /d/b.pdf",
        "interrupt 2 28 1", "query-end", "session ends", "end 1 completed /d/a.pdf"},
       {block, ask_close, "may not end", "remove_placeholder /d/a.pdf #1",
        "download_end https://k.nl/a.pdf not completed", "remove_placeholder /d/b.pdf #2",
        "unblock_shutdown", "download_end https://k.nl/b.pdf not completed"}},
      {"ending without having been asked frees the names as well",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "session ends"},
       {"remove_placeholder /d/a.pdf #1", "download_end https://k.nl/a.pdf not completed"}},
      {"the last download ends: the reason goes at once",
       {"start 1 https://k.nl/a.pdf /d/a.pdf", "query-end", "end 1 completed /d/a.pdf",
        "session goes-on"},
       {block, ask_close, "may not end", "unblock_shutdown",
        "download_end https://k.nl/a.pdf completed /d/a.pdf"}},
      {"Afsluiten after the query closes the window",
       {"start 1 https://k.nl/a.pdf", "query-end", "answer accepted"},
       {block, ask_close, "may not end", "close_window"}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const auto core = fake.make_core();
    for (const std::string& step : c.steps) run(fake, *core, step);
    EXPECT_EQ(fake.take_calls(), c.calls) << c.name;
  }
}

TEST(Downloads, AnInterruptionIsAPauseWhileTheEngineMayStillResumeIt) {
  struct Row {
    std::int32_t reason;
    bool can_resume;
    InterruptionMeaning meaning;
  };
  const Row rows[] = {
      {interrupt_reason::user_paused, true, InterruptionMeaning::paused},
      {interrupt_reason::user_paused, false, InterruptionMeaning::paused},
      {interrupt_reason::server_no_range, false, InterruptionMeaning::paused},
      {interrupt_reason::file_too_short, false, InterruptionMeaning::paused},
      {interrupt_reason::file_hash_mismatch, false, InterruptionMeaning::paused},
      {network_failed, true, InterruptionMeaning::paused},
      {network_failed, false, InterruptionMeaning::failed},
      {user_shutdown, false, InterruptionMeaning::failed},
      {interrupt_reason::user_canceled, false, InterruptionMeaning::cancelled},
      {0, false, InterruptionMeaning::failed},
      {99, false, InterruptionMeaning::failed},  // a reason of a newer runtime
      {99, true, InterruptionMeaning::paused},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(meaning_of({row.reason, row.can_resume}), row.meaning)
        << row.reason << " can_resume=" << row.can_resume;
  }
}

}  // namespace
}  // namespace shell::core

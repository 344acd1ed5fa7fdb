// A platform for the core's tests: every primitive the core calls is written down as one line of
// text, in order; what the platform reports back (programs, the clock, the network hint) is the
// test's to set.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/window_core.h"

namespace shell::core::testing {

inline std::string timer_name(Timer timer) {
  switch (timer) {
    case Timer::recovery_retry: return "recovery_retry";
    case Timer::network_check: return "network_check";
    case Timer::abort_check: return "abort_check";
    case Timer::creation: return "creation";
    case Timer::hang_check: return "hang_check";
    case Timer::notice: return "notice";
  }
  return "?";
}

struct FakePlatform;
// The fake that the system's own primitives (core::system, fake_platform.cpp) write into and
// find programs in; none: no program is found and nothing goes.
FakePlatform*& system_fake();

struct FakePlatform {
  std::map<std::string, std::string, std::less<>> programs;  // scheme -> program's name
  TimePoint clock{std::chrono::hours(1)};
  std::optional<bool> online;
  bool offline_page_shows = true;
  std::vector<std::string> calls;
  std::map<QuestionId, Question> shown;  // questions on screen now
  std::uint64_t next_file_index = 1;       // identities handed out by identify_file

  // A core whose platform writes into this fake. The fake must outlive it.
  std::shared_ptr<WindowCore> make_core() {
    auto core = std::make_shared<WindowCore>();
    Platform& p = core->platform;
    p.program_for_scheme = [this](std::string_view scheme) -> std::optional<std::string> {
      const auto found = programs.find(scheme);
      if (found == programs.end()) return std::nullopt;
      return found->second;
    };
    p.launch = [this](const std::string& address, SchemeClass) { calls.push_back("launch " + address); };
    p.load = [this](const std::string& address) { calls.push_back("load " + address); };
    p.show_offline_page = [this](const std::string& address) {
      calls.push_back("offline " + address);
      return offline_page_shows;
    };
    p.ask = [this](QuestionId id, const Question& question) {
      shown[id] = question;
      calls.push_back("ask " + question.text);
    };
    p.withdraw = [this](QuestionId id) {
      if (const auto found = shown.find(id); found != shown.end()) {
        calls.push_back("withdraw " + found->second.text);
        shown.erase(found);
      }
    };
    p.show_notice = [this](std::string_view text) { calls.push_back("notice " + std::string(text)); };
    p.hide_notice = [this] { calls.push_back("hide_notice"); };
    p.start_timer = [this](Timer timer, std::chrono::milliseconds wait) {
      calls.push_back("start_timer " + timer_name(timer) + " " + std::to_string(wait.count()));
    };
    p.stop_timer = [this](Timer timer) { calls.push_back("stop_timer " + timer_name(timer)); };
    p.now = [this] { return clock; };
    p.network_online = [this] { return online; };
    p.close_window = [this] { calls.push_back("close_window"); };
    p.identify_file = [this](const std::filesystem::path& path) -> std::optional<FileIdentity> {
      if (path.filename().string().starts_with("missing")) return std::nullopt;
      return FileIdentity{7, next_file_index++};
    };
    p.remove_placeholder = [this](const std::filesystem::path& path, const FileIdentity& identity) {
      calls.push_back("remove_placeholder " + path.string() + " #" +
                      std::to_string(identity.index));
    };
    p.report_download_end = [this](const DownloadFinished& end) {
      calls.push_back("download_end " + end.url + (end.success ? " completed" : " not completed") +
                      (end.path ? " " + end.path->string() : ""));
    };
    p.block_shutdown = [this](std::string_view reason) {
      calls.push_back("block_shutdown " + std::string(reason));
    };
    p.unblock_shutdown = [this] { calls.push_back("unblock_shutdown"); };
    p.settle_permission = [this](std::uint64_t request, std::optional<bool> allowed) {
      calls.push_back("settle #" + std::to_string(request) +
                      (!allowed ? " refused once" : *allowed ? " allowed" : " refused"));
    };
    return core;
  }

  // The id of the question on screen with `text`; 0 when none is.
  QuestionId shown_id(std::string_view text) const {
    for (const auto& [id, question] : shown) {
      if (question.text == text) return id;
    }
    return 0;
  }

  // The user answers what is on screen; the platform takes it away and reports the answer.
  void answer(WindowCore& core, QuestionId id, Reply reply, bool always = false) {
    shown.erase(id);
    question_answered(core, id, {reply, always});
  }

  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }
};

}  // namespace shell::core::testing

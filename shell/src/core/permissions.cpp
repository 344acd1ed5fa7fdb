#include "permissions.h"

#include <algorithm>
#include <utility>

#include "questions.h"
#include "window_core.h"

namespace shell::core {
namespace {

void settle(const Platform& platform, const std::vector<PermissionRequestId>& requests,
            std::optional<bool> allowed) {
  if (!platform.settle_permission) return;
  for (const PermissionRequestId request : requests) platform.settle_permission(request, allowed);
}

void remember(WindowCore& core, WebPermissionKind kind, const std::string& origin, bool allowed) {
  if (core.answers) save_web_permission(*core.answers, kind, origin, allowed);
}

void answered(WindowCore& core, std::uint64_t serial, const Answer& answer) {
  auto& asked = core.permissions.asked;
  const auto found = std::ranges::find(asked, serial, &PermissionAsked::serial);
  if (found == asked.end()) return;
  PermissionAsked done = std::move(*found);
  asked.erase(found);
  std::optional<bool> allowed;
  if (answer.reply != Reply::unanswered) {
    allowed = answer.reply == Reply::accepted;
    remember(core, done.kind, done.origin, *allowed);
  }
  settle(core.platform, done.requests, allowed);
}

}  // namespace

std::optional<bool> permission_answer_now(WindowCore& core, WebPermissionKind kind,
                                          const std::string& origin, std::optional<bool> kept) {
  // The app's own answer decides, whatever the engine brings.
  if (core.answers) {
    if (const auto remembered =
            remembered_web_permission(core.answers->permissions, kind, origin)) {
      return remembered;
    }
  }
  if (kept) remember(core, kind, origin, *kept);
  return kept;
}

void ask_permission(WindowCore& core, PermissionRequestId request, WebPermissionKind kind,
                    const std::string& origin, std::string text) {
  auto& asked = core.permissions.asked;
  for (PermissionAsked& question : asked) {
    if (question.kind == kind && question.origin == origin) {
      question.requests.push_back(request);
      return;
    }
  }
  // In the list before it is asked: the platform may answer at once.
  const std::uint64_t serial = core.permissions.next_serial++;
  asked.push_back({serial, 0, kind, origin, {request}});
  Question question;
  question.place = QuestionPlace::in_window;
  question.text = std::move(text);
  question.accept = "Toestaan";
  question.refuse = "Weigeren";
  question.kind = QuestionKind::web_permission;
  WindowCore* self = &core;
  const QuestionId id = ask(core, std::move(question), [self, serial](const Answer& answer) {
    answered(*self, serial, answer);
  });
  const auto found = std::ranges::find(asked, serial, &PermissionAsked::serial);
  if (found != asked.end()) found->question = id;
}

void permission_requests_dropped(WindowCore& core) {
  for (PermissionAsked& question : core.permissions.asked) {
    settle(core.platform, std::exchange(question.requests, {}), std::nullopt);
  }
}

void permission_page_changed(WindowCore& core) {
  // The waiting ones first, so that none of them comes up when the shown one goes.
  const QuestionId shown = core.questions.shown ? core.questions.shown->id : 0;
  std::vector<QuestionId> ids;
  for (const PermissionAsked& question : core.permissions.asked) {
    if (question.question != shown) ids.push_back(question.question);
  }
  for (const PermissionAsked& question : core.permissions.asked) {
    if (question.question == shown) ids.push_back(question.question);
  }
  for (const QuestionId id : ids) withdraw(core, id);
}

}  // namespace shell::core

#include "shell/web_permission_store.h"

#include <algorithm>

#include "core/answers.h"

namespace shell {

std::vector<RememberedWebPermission> parse_web_permission_answers(std::string_view text) {
  return core::parse_answers(text).permissions;
}

std::string format_web_permission_answers(std::span<const RememberedWebPermission> answers) {
  std::string text;
  for (const auto& answer : answers) {
    text += answer.allowed ? "allow " : "deny ";
    text += web_permission_name(answer.kind);
    text += ' ';
    text += answer.origin;
    text += '\n';
  }
  return text;
}

std::optional<bool> remembered_web_permission(std::span<const RememberedWebPermission> answers,
                                              WebPermissionKind kind, std::string_view origin) {
  for (const auto& answer : answers) {
    if (answer.kind == kind && answer.origin == origin) return answer.allowed;
  }
  return std::nullopt;
}

void remember_web_permission(std::vector<RememberedWebPermission>& answers, WebPermissionKind kind,
                             std::string_view origin, bool allowed) {
  std::erase_if(answers, [&](const RememberedWebPermission& answer) {
    return answer.kind == kind && answer.origin == origin;
  });
  // Runs after the erase, so changing an answer in a full list evicts no other. The front is the
  // answer set longest ago, because a changed one moves to the back.
  if (answers.size() >= max_web_permission_answers) answers.erase(answers.begin());
  answers.push_back({std::string(origin), kind, allowed});
}

}  // namespace shell

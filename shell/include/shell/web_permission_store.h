// The user's answers to web permission prompts, remembered per origin and kind, and their form
// in a small text file of the profile: one answer a line, "allow|deny <kind> <origin>".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web_permissions.h"

namespace shell {

struct RememberedWebPermission {
  std::string origin;  // serialized, "https://kringwijzer.nl"
  WebPermissionKind kind;
  bool allowed;
};

// A file larger than this is not read (the file is written by us only; a few lines per origin).
inline constexpr std::size_t max_web_permission_file = 64 * 1024;
// Answers kept at most; the oldest go first.
inline constexpr std::size_t max_web_permission_answers = 256;

// The answers in `text`; malformed lines, unknown kinds and repeated (origin, kind) pairs (the
// last counts) are skipped, and text past `max_web_permission_file` is ignored.
std::vector<RememberedWebPermission> parse_web_permission_answers(std::string_view text);
std::string format_web_permission_answers(std::span<const RememberedWebPermission> answers);

// The remembered answer for `kind` from `origin`: true allowed, false refused, none not asked.
std::optional<bool> remembered_web_permission(std::span<const RememberedWebPermission> answers,
                                              WebPermissionKind kind, std::string_view origin);

// Records an answer, in place of an earlier one for the same origin and kind.
void remember_web_permission(std::vector<RememberedWebPermission>& answers, WebPermissionKind kind,
                             std::string_view origin, bool allowed);

}  // namespace shell

// The web-permission questions of one window: a page's request that its hook left to the user is
// answered from the profile's remembered answers, or put to the user through the window's
// question queue (one question at a time, whatever its kind, across a replaced web view); a
// request of a kind and origin already asked waits for that answer. The user's answer is
// remembered; a question that goes unanswered refuses its requests for this once, keeping nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "shell/web_permissions.h"

namespace shell::core {

struct WindowCore;

using PermissionRequestId = std::uint64_t;

struct PermissionAsked {
  std::uint64_t serial = 0;  // this question's own number in the list
  QuestionId question = 0;   // its id in the queue
  WebPermissionKind kind = WebPermissionKind::other;
  std::string origin;                         // serialized, as the answer is remembered
  std::vector<PermissionRequestId> requests;  // held by the backend until settled
};

struct PermissionQuestions {
  std::vector<PermissionAsked> asked;  // shown or waiting in the queue
  std::uint64_t next_serial = 1;
};

// A request of `kind` from `origin` (serialized) that the hook left to the user: allowed or
// refused now, or nothing when the user is to be asked. `kept` is what the engine brings from an
// answer it kept itself (an older version left answers to it): it stands and is remembered when
// the app has none of its own.
std::optional<bool> permission_answer_now(WindowCore& core, WebPermissionKind kind,
                                          const std::string& origin, std::optional<bool> kept);

// Puts the request (held by the backend as `request`) to the user with `text`, or adds it to the
// question of its kind and origin already asked. Its answer comes through `settle_permission`
// (maybe at once).
void ask_permission(WindowCore& core, PermissionRequestId request, WebPermissionKind kind,
                    const std::string& origin, std::string text);

// The backend's requests can no longer be answered (the web view is replaced or gone): each
// refused once. The questions stay: the same request of a new web view waits for their answer.
void permission_requests_dropped(WindowCore& core);

// The page that asked is gone (another document committed): its questions are taken away.
void permission_page_changed(WindowCore& core);

}  // namespace shell::core

// One window's core: the behaviour both platforms share, fed by the backend's reports and
// carried out through the window's `Platform`. The backend owns it (a shared pointer in its
// window state) and reports every event here on the event loop's thread.
#pragma once

#include <memory>

#include "answers.h"
#include "downloads.h"
#include "handover.h"
#include "permissions.h"
#include "platform.h"
#include "questions.h"
#include "recovery_run.h"

namespace shell::core {

struct WindowCore {
  Platform platform;
  QuestionId next_question = 1;
  QuestionQueue questions;
  // The remembered answers of the window's profile, shared by its windows; none: nothing is
  // remembered (a private window).
  std::shared_ptr<ProfileAnswers> answers;
  HandoverRecord handover;
  RecoveryRun recovery;
  Downloads downloads;
  PermissionQuestions permissions;
  // Each behaviour's own state follows, in its own record (hand-over, recovery, downloads,
  // permission questions).
};

// Reports common to every behaviour: a timer of `Timer` ran out; the user answered (or the
// platform withdrew) question `id`.
void timer_fired(WindowCore& core, Timer timer);
void question_answered(WindowCore& core, QuestionId id, const Answer& answer);

}  // namespace shell::core

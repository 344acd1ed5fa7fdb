// The window's question queue: one question of the app's own shown at a time, the others wait
// their turn in the order asked; a newer question of a kind that asks for it replaces an older
// one of its kind. The queue belongs to the window's core, so a replaced web view keeps it.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "platform.h"

namespace shell::core {

struct WindowCore;

using OnAnswer = std::function<void(const Answer& answer)>;

struct QueuedQuestion {
  QuestionId id = 0;
  Question question;
  OnAnswer on_answer;
};

struct QuestionQueue {
  std::optional<QueuedQuestion> shown;  // put to the user through the platform
  std::deque<QueuedQuestion> waiting;   // oldest first
};

// Puts `question` to the user when no other is shown, else queues it. `on_answer` is called
// exactly once: with the user's answer, or unanswered when it is withdrawn, replaced or the window
// goes. It may ask again.
QuestionId ask(WindowCore& core, Question question, OnAnswer on_answer);

// Takes question `id` back, shown or waiting; its answer is unanswered. Unknown ids are ignored.
void withdraw(WindowCore& core, QuestionId id);

// Takes every question back (the window goes): each answered unanswered, nothing shown next.
void withdraw_all(WindowCore& core);

}  // namespace shell::core

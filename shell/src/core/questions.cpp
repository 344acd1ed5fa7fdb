#include "questions.h"

#include <algorithm>
#include <utility>

#include "window_core.h"

namespace shell::core {
namespace {

void show_next(WindowCore& core) {
  QuestionQueue& queue = core.questions;
  if (queue.shown || queue.waiting.empty()) return;
  queue.shown = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  if (core.platform.ask) core.platform.ask(queue.shown->id, queue.shown->question);
}

// Calls the question's callback after it has left the queue, so the callback may ask again.
void deliver(QueuedQuestion question, const Answer& answer) {
  if (question.on_answer) question.on_answer(answer);
}

// Takes the shown question off the platform and out of the queue.
QueuedQuestion take_shown(WindowCore& core) {
  QueuedQuestion question = std::move(*core.questions.shown);
  core.questions.shown.reset();
  if (core.platform.withdraw) core.platform.withdraw(question.id);
  return question;
}

}  // namespace

QuestionId ask(WindowCore& core, Question question, OnAnswer on_answer) {
  const QuestionId id = core.next_question++;
  QuestionQueue& queue = core.questions;
  std::vector<QueuedQuestion> replaced;
  bool first = false;  // the newer one goes ahead of the others waiting
  if (question.newer_replaces) {
    const auto same_kind = [&](const QueuedQuestion& queued) {
      return queued.question.kind == question.kind;
    };
    // The older ones hear in the order they were asked: the shown one first.
    if (queue.shown && same_kind(*queue.shown)) {
      replaced.push_back(take_shown(core));
      first = true;
    }
    for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
      if (same_kind(*it)) {
        replaced.push_back(std::move(*it));
        it = queue.waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  QueuedQuestion queued{id, std::move(question), std::move(on_answer)};
  if (first) {
    queue.waiting.push_front(std::move(queued));
  } else {
    queue.waiting.push_back(std::move(queued));
  }
  show_next(core);
  for (auto& old : replaced) deliver(std::move(old), {});
  return id;
}

void withdraw(WindowCore& core, QuestionId id) {
  QuestionQueue& queue = core.questions;
  if (queue.shown && queue.shown->id == id) {
    QueuedQuestion question = take_shown(core);
    show_next(core);
    deliver(std::move(question), {});
    return;
  }
  const auto found = std::ranges::find(queue.waiting, id, &QueuedQuestion::id);
  if (found == queue.waiting.end()) return;
  QueuedQuestion question = std::move(*found);
  queue.waiting.erase(found);
  deliver(std::move(question), {});
}

void withdraw_all(WindowCore& core) {
  QuestionQueue& queue = core.questions;
  std::vector<QueuedQuestion> all;
  if (queue.shown) all.push_back(take_shown(core));
  for (auto& waiting : queue.waiting) all.push_back(std::move(waiting));
  queue.waiting.clear();
  for (auto& question : all) deliver(std::move(question), {});
}

void question_answered(WindowCore& core, QuestionId id, const Answer& answer) {
  QuestionQueue& queue = core.questions;
  // An answer for a question no longer shown (withdrawn, replaced) comes too late: ignored.
  if (!queue.shown || queue.shown->id != id) return;
  QueuedQuestion question = std::move(*queue.shown);
  queue.shown.reset();
  show_next(core);
  Answer given = answer;
  if (given.reply != Reply::accepted) given.always = false;
  deliver(std::move(question), given);
}

}  // namespace shell::core

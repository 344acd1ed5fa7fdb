// The window's question queue: steps in, what the platform shows and what each asker hears out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/questions.h"
#include "fake_platform.h"

namespace {

using shell::core::Question;
using shell::core::QuestionId;
using shell::core::QuestionKind;
using shell::core::Reply;

enum class Do { ask, ask_replacing, answer_accept, answer_refuse, answer_always, withdraw,
                withdraw_all, late_answer };

struct Step {
  Do what;
  std::string name;  // the question's text
};

struct QueueCase {
  const char* title;
  std::vector<Step> steps;
  std::vector<std::string> platform;  // the primitives called, in order
  std::vector<std::string> heard;     // "<name> accepted|refused|unanswered[ always]"
};

std::string reply_name(Reply reply) {
  switch (reply) {
    case Reply::accepted: return "accepted";
    case Reply::refused: return "refused";
    case Reply::unanswered: return "unanswered";
  }
  return "?";
}

class QuestionQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QuestionQueue, ShowsOneAtATimeAndAnswersEachAskerOnce) {
  const QueueCase& row = GetParam();
  shell::core::testing::FakePlatform fake;
  auto core = fake.make_core();
  std::vector<std::string> heard;
  std::map<std::string, QuestionId> ids;
  for (const Step& step : row.steps) {
    switch (step.what) {
      case Do::ask:
      case Do::ask_replacing: {
        Question question;
        question.text = step.name;
        question.kind = QuestionKind::program;
        question.newer_replaces = step.what == Do::ask_replacing;
        ids[step.name] = shell::core::ask(*core, question, [&heard, name = step.name](auto& a) {
          heard.push_back(name + " " + reply_name(a.reply) + (a.always ? " always" : ""));
        });
        break;
      }
      case Do::answer_accept:
      case Do::answer_refuse:
      case Do::answer_always: {
        const QuestionId id = fake.shown_id(step.name);
        ASSERT_NE(id, 0U) << row.title << ": " << step.name << " is not shown";
        fake.answer(*core, id, step.what == Do::answer_refuse ? Reply::refused : Reply::accepted,
                    step.what == Do::answer_always);
        break;
      }
      case Do::withdraw:
        shell::core::withdraw(*core, ids.at(step.name));
        break;
      case Do::withdraw_all:
        shell::core::withdraw_all(*core);
        break;
      case Do::late_answer:  // the platform reports an answer for what it no longer shows
        shell::core::question_answered(*core, ids.at(step.name), {Reply::accepted, true});
        break;
    }
  }
  EXPECT_EQ(fake.calls, row.platform) << row.title;
  EXPECT_EQ(heard, row.heard) << row.title;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QuestionQueue,
    ::testing::Values(
        QueueCase{"one question, accepted with the box",
                  {{Do::ask, "a"}, {Do::answer_always, "a"}},
                  {"ask a"},
                  {"a accepted always"}},
        QueueCase{"a refusal never carries the box",
                  {{Do::ask, "a"}, {Do::answer_refuse, "a"}},
                  {"ask a"},
                  {"a refused"}},
        QueueCase{"the second waits for the first's answer",
                  {{Do::ask, "a"}, {Do::ask, "b"}, {Do::answer_refuse, "a"},
                   {Do::answer_accept, "b"}},
                  {"ask a", "ask b"},
                  {"a refused", "b accepted"}},
        QueueCase{"a newer question of a replacing kind takes the shown one's place",
                  {{Do::ask, "a"}, {Do::ask_replacing, "b"}, {Do::answer_accept, "b"}},
                  {"ask a", "withdraw a", "ask b"},
                  {"a unanswered", "b accepted"}},
        QueueCase{"and the place of one still waiting",
                  {{Do::ask, "a"}, {Do::ask, "b"}, {Do::ask_replacing, "c"},
                   {Do::answer_accept, "c"}},
                  {"ask a", "withdraw a", "ask c"},
                  {"a unanswered", "b unanswered", "c accepted"}},
        QueueCase{"withdrawing the shown one shows the next",
                  {{Do::ask, "a"}, {Do::ask, "b"}, {Do::withdraw, "a"}, {Do::answer_accept, "b"}},
                  {"ask a", "withdraw a", "ask b"},
                  {"a unanswered", "b accepted"}},
        QueueCase{"withdrawing a waiting one shows nothing of it",
                  {{Do::ask, "a"}, {Do::ask, "b"}, {Do::withdraw, "b"}, {Do::answer_accept, "a"}},
                  {"ask a"},
                  {"b unanswered", "a accepted"}},
        QueueCase{"an answer after withdrawing counts for nothing",
                  {{Do::ask, "a"}, {Do::withdraw, "a"}, {Do::late_answer, "a"}},
                  {"ask a", "withdraw a"},
                  {"a unanswered"}},
        QueueCase{"the window going answers all, and shows nothing next",
                  {{Do::ask, "a"}, {Do::ask, "b"}, {Do::withdraw_all, ""}},
                  {"ask a", "withdraw a"},
                  {"a unanswered", "b unanswered"}}),
    [](const auto& row_info) { return "row" + std::to_string(row_info.index); });

// An asker that asks again from its answer: the new question is shown after the old one left.
TEST(QuestionQueueAgain, AnAnswerMayAskTheNextQuestion) {
  shell::core::testing::FakePlatform fake;
  auto core = fake.make_core();
  Question first;
  first.text = "eerste";
  Question second;
  second.text = "tweede";
  bool second_answered = false;
  shell::core::ask(*core, first, [&](const shell::core::Answer&) {
    shell::core::ask(*core, second, [&](const shell::core::Answer&) { second_answered = true; });
  });
  fake.answer(*core, fake.shown_id("eerste"), Reply::accepted);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ask eerste", "ask tweede"}));
  fake.answer(*core, fake.shown_id("tweede"), Reply::refused);
  EXPECT_TRUE(second_answered);
}

}  // namespace

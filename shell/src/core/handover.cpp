#include "handover.h"

#include <memory>
#include <string>
#include <utility>

#include "questions.h"
#include "shell/handover.h"
#include "shell/opener.h"
#include "window_core.h"

namespace shell::core {
namespace {

// Launches `address` when the process's throttle admits it.
void launch_admitted(const std::function<void(const std::string&, SchemeClass)>& launch,
                     const std::string& address, SchemeClass scheme) {
  if (launch && admit_process_handover(address)) launch(address, scheme);
}


void ask_for_program(WindowCore& core, const std::string& program, const std::string& address,
                     const Url& initiator, std::string scheme) {
  Question question;
  question.place = QuestionPlace::in_window;
  question.text = program_question(initiator.hostname(), program);
  question.accept = std::string(open_button_text);
  question.refuse = std::string(cancel_button_text);
  question.always = always_allow_text(initiator.hostname());
  question.kind = QuestionKind::program;
  question.newer_replaces = true;  // the newest click's question is the one that counts
  const std::weak_ptr<ProfileAnswers> answers = core.answers;
  WindowCore* asked = &core;
  const QuestionId id = ask(
      core, std::move(question),
      [asked, answers, address, origin = initiator.origin(), scheme = std::move(scheme),
       launch = core.platform.launch](const Answer& answer) {
        asked->handover.question.reset();
        if (answer.reply != Reply::accepted) return;
        if (answer.always) {
          if (const auto record = answers.lock()) save_program(*record, origin, scheme);
        }
        launch_admitted(launch, address, SchemeClass::other_program);
      });
  // Set after the replaced question's answer has come (inside ask), which cleared the old id.
  core.handover.question = id;
}

void carry_out(WindowCore* core, const Platform& platform, const Url& url,
               const NavigationCause& cause) {
  const std::string scheme(url.scheme());
  HandoverFacts facts;
  facts.scheme = scheme_class(url);
  facts.source = cause.source;
  // The question and the notice need the window, and the question the page's host.
  const auto initiator = Url::parse(cause.initiator);
  const bool named = initiator && !initiator->hostname().empty();
  if (core == nullptr || (facts.source == HandoverSource::main_frame_click && !named)) {
    facts.source = HandoverSource::script;
  }
  std::optional<std::string> program;
  if (facts.scheme != SchemeClass::never && platform.program_for_scheme) {
    program = platform.program_for_scheme(scheme);
  }
  facts.handler = program.has_value();
  const auto address = prepare_handover(url.href(), platform.web_handover_limit);
  facts.fits = address.has_value();
  facts.remembered = core != nullptr && named && core->answers &&
                     is_program_remembered(core->answers->programs, initiator->origin(), scheme);
  switch (decide_handover(facts)) {
    case HandoverStep::hand_over:
      launch_admitted(platform.launch, *address, facts.scheme);
      break;
    case HandoverStep::ask:
      ask_for_program(*core, program->empty() ? scheme : *program, *address, *initiator, scheme);
      break;
    case HandoverStep::notice:
      notice_nothing_opens(*core);
      break;
    case HandoverStep::drop:
      break;
  }
}

}  // namespace

void hand_over(WindowCore* core, std::string_view url, const NavigationCause& cause) noexcept {
  try {
    const auto parsed = Url::parse(url);
    if (!parsed) return;
    if (core != nullptr) return carry_out(core, core->platform, *parsed, cause);
    carry_out(nullptr, Platform{}, *parsed, cause);  // the system's own primitives
  } catch (...) {
    // Out of memory: nothing opens.
  }
}

bool leave_to_launch_event(WindowCore& core, const Url& url) {
  if (scheme_class(url) != SchemeClass::other_program || !core.platform.program_for_scheme) {
    return false;
  }
  return core.platform.program_for_scheme(std::string(url.scheme())).has_value();
}

void notice_nothing_opens(WindowCore& core) {
  if (core.platform.show_notice) core.platform.show_notice(link_notice_text);
  // Another click that opens nothing shows it for the full time again.
  if (core.platform.start_timer) core.platform.start_timer(Timer::notice, notice_shown);
}

void page_changed(WindowCore& core) {
  if (const auto id = core.handover.question) withdraw(core, *id);
}

}  // namespace shell::core

namespace shell {

void open_url(std::string_view url, const NavigationCause& cause) noexcept {
  const auto core = cause.window.lock();
  core::hand_over(core.get(), url, cause);
}

}  // namespace shell

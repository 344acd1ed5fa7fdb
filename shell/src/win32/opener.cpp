// Hands an address to the system's program for its scheme through ShellExecuteExW: web, mail and
// phone addresses at once, another program's after the user's question, and a notice when the
// user's click opens nothing.
#include "webview.h"
// After webview.h, which brings windows.h.
#include <shellapi.h>

#include <optional>
#include <string>

#include "shell/handover.h"
#include "shell/opener.h"

namespace shell {
namespace {

// The longest web address handed over. Windows documents no limit of ShellExecuteExW's file
// itself; the program it starts gets the address in its command line, which CreateProcess limits
// to 32,767 characters, and older Windows versions crashed on long addresses there. Nothing
// longer than the other schemes' limit has been seen to arrive (under Wine ShellExecuteExW never
// returns for 1,000 bytes), so web addresses keep that limit here.
constexpr std::size_t web_handover_limit = max_handover_length;

void shell_execute(std::string_view url) noexcept {
  try {
    const auto file = win32::to_utf16(url);
    if (!file) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;  // the handler's default action
    info.lpFile = file->c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    (void)ShellExecuteExW(&info);  // failures are dropped; the opened program is not waited for
  } catch (...) {
  }
}

// ShellExecuteExW may show the system's own dialog (no program for tel:, say), and the question
// and the notice are windows of their own: modal loops and window changes the web view does not
// support inside its events. There they run once the event has returned.
void on_loop(std::function<void()> task) {
  try {
    if (win32::inside_web_view_event() && win32::post_to_loop(task)) return;
  } catch (...) {
  }
  task();
}

void hand_over(std::string address) {
  if (!admit_process_handover(address)) return;
  on_loop([address = std::move(address)] { shell_execute(address); });
}

void ask(const std::weak_ptr<WindowState>& weak, std::string program, std::string address,
         std::string initiator, std::string scheme) {
  on_loop([weak, program = std::move(program), address = std::move(address),
           initiator = std::move(initiator), scheme = std::move(scheme)] {
    const auto window = weak.lock();
    const auto host = Url::parse(initiator);
    if (!window || !host) return;
    bool always = false;
    const bool open = win32::ask_to_open_program(window->hwnd.load(), window->description.title,
                                                 program_question(host->hostname(), program),
                                                 always_allow_text(host->hostname()), always);
    if (!open) return;
    if (always) win32::always_allow_program(*window, initiator, scheme);
    if (admit_process_handover(address)) shell_execute(address);
  });
}

}  // namespace

void open_url(std::string_view url, const NavigationCause& cause) noexcept {
  try {
    const auto parsed = Url::parse(url);
    if (!parsed) return;
    const std::string scheme(parsed->scheme());
    const auto window = cause.window.lock();
    HandoverFacts facts;
    facts.scheme = scheme_class(*parsed);
    facts.source = cause.source;
    const auto initiator = Url::parse(cause.initiator);
    const bool named = initiator && !initiator->hostname().empty();
    if (!window || (facts.source == HandoverSource::main_frame_click && !named)) {
      facts.source = HandoverSource::script;
    }
    // Web, mail and phone addresses go to the system as before: without a program for them,
    // Windows itself offers to find one.
    std::optional<win32::ProgramForScheme> program;
    if (facts.scheme == SchemeClass::other_program) program = win32::program_for_scheme(scheme);
    facts.handler = facts.scheme != SchemeClass::other_program || program.has_value();
    // ShellExecuteExW puts the address into the handler's command line as it is: only the
    // prepared form goes, and only as often as the throttle admits.
    auto address = prepare_handover(parsed->href(), web_handover_limit);
    facts.fits = address.has_value();
    facts.remembered =
        window && named && win32::is_program_always_allowed(*window, cause.initiator, scheme);
    switch (decide_handover(facts)) {
      case HandoverStep::hand_over:
        hand_over(std::move(*address));
        break;
      case HandoverStep::ask:
        ask(window, program->name, std::move(*address), cause.initiator, scheme);
        break;
      case HandoverStep::notice:
        on_loop([weak = std::weak_ptr<WindowState>(window)] {
          if (const auto alive = weak.lock()) win32::show_link_notice(alive->hwnd.load());
        });
        break;
      case HandoverStep::drop:
        break;
    }
  } catch (...) {
    // Out of memory: nothing opens.
  }
}

}  // namespace shell

// The scenario: a text file (KW_STANDIN_SCENARIO), one step a line, run in order on the UI
// thread from the application's own message loop. Lines for the test runner (expect..., dpi,
// existing-file, keep-profile) and comments (#) are skipped here.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "events.h"
#include "standin.h"

namespace standin {
namespace {

// How long a `wait` may take before the scenario gives up: a failure, never a pass.
constexpr UINT wait_limit_ms = 60000;

// One line of the scenario file that is to be run. `words` serves the verbs and options;
// `rest_after` serves arguments that may hold spaces.
struct Step {
  int line = 0;
  std::string text;
  std::vector<std::string> words;
  std::string rest_after(std::size_t count) const;  // the text after the first `count` words
};

struct Scenario {
  std::vector<Step> steps;
  std::size_t next = 0;
  bool started = false;
  bool stopped = false;
  std::vector<std::string> seen;  // every log line, for `wait`
  std::size_t cursor = 0;         // where the next `wait` starts looking
  std::optional<std::string> waiting_for;
  UINT_PTR timer = 0;
  std::optional<HRESULT> environment_failure;
  std::optional<int> newest_web_view;  // an older runtime's newest ICoreWebView2_N
};

// Never freed, because the end check still asks for the scenario's state while the process goes
// away.
Scenario& scenario() {
  static auto* state = new Scenario();
  return *state;
}

// Works on the raw text, so the spaces inside the rest are kept: "wait  call Foo bar" after 1 word
// gives "call Foo bar". Only spaces separate words here. Too few words give an empty string.
std::string Step::rest_after(std::size_t count) const {
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    position = text.find_first_not_of(' ', position);
    position = text.find(' ', position);
    if (position == std::string::npos) return {};
  }
  const std::size_t start = text.find_first_not_of(' ', position);
  return start == std::string::npos ? std::string() : text.substr(start);
}

bool for_the_runner(const std::string& word) {
  // Any word that begins with "expect" is the runner's; the others must match exactly.
  return word.rfind("expect", 0) == 0 || word == "dpi" || word == "existing-file" ||
         word == "keep-profile";
}

std::vector<Step> read_steps(const std::wstring& path) {
  std::vector<Step> steps;
  std::ifstream file{std::filesystem::path(path)};
  if (!file) {
    // The run fails, but the scenario then goes on as one without steps.
    fail("cannot read the scenario " + quote(utf8(path)));
    return steps;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    // Skipped lines are counted too, so that the numbers in the log match the file.
    ++number;
    // A carriage return left at the end would become part of the text that `rest_after` returns.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    Step step{number, line, {}};
    for (std::string word; words >> word;) step.words.push_back(word);
    // Whatever is kept has at least one word, which is why `run` can read `words[0]` unchecked.
    if (step.words.empty() || step.words[0][0] == '#' || for_the_runner(step.words[0])) continue;
    steps.push_back(std::move(step));
  }
  return steps;
}

constexpr Named process_kinds[] = {
    {"BROWSER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    {"RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
    {"RENDER_PROCESS_UNRESPONSIVE", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
    {"FRAME_RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
    {"UTILITY_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
    {"GPU_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
};

constexpr Named interrupt_reasons[] = {
    {"FILE_TOO_SHORT", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT},
    {"FILE_HASH_MISMATCH", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH},
    {"NETWORK_FAILED", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED},
    {"NETWORK_DISCONNECTED", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED},
    {"SERVER_NO_RANGE", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE},
    {"USER_CANCELED", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED},
    {"USER_PAUSED", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED},
};

// The session's end as Windows sends it to the application's window: `query`
// (WM_QUERYENDSESSION, its answer logged with the window's shutdown block reason), `ends`
// (WM_ENDSESSION TRUE) or `goes-on` (WM_ENDSESSION FALSE, the session was not ended).
bool send_end_session(const std::string& what) {
  const HWND window = application_window();
  if (window == nullptr) return false;
  if (what == "query") {
    const LRESULT answer = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    log_line("result", "WM_QUERYENDSESSION answered=" + std::to_string(answer) + " " +
                           shutdown_block_text(window));
  } else if (what == "ends" || what == "goes-on") {
    SendMessageW(window, WM_ENDSESSION, what == "ends" ? TRUE : FALSE, 0);
    log_line("result", "WM_ENDSESSION " + what + " " + shutdown_block_text(window));
  } else {
    return false;
  }
  return true;
}

// Gives the value as an int that the caller casts to its own enum; an unknown name gives nothing,
// which makes the step fail.
template <std::size_t N>
std::optional<int> named(const Named (&table)[N], const std::string& name) {
  for (const Named& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

// Makes a JSON string literal of the text by escaping quotes and backslashes: say "hi" becomes
// "say \"hi\"".
std::wstring json_string(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return utf16(json + "\"");
}

// Declared ahead because the two call each other in turn: `step_done` posts `run_next`, which runs
// a step that ends in `step_done`.
void run_next();

void stop(const std::string& why) {
  Scenario& state = scenario();
  // Only the first reason is reported; from then on `run_next` starts no step.
  if (state.stopped) return;
  state.stopped = true;
  fail(why);
  // Ends the run as a user would, so that the test sees the failure now.
  if (const HWND window = application_window()) PostMessageW(window, WM_CLOSE, 0, 0);
}

// Must run exactly once per step, since a second call would skip the one after. The next step is
// posted, not called, so that the application's loop handles its own messages in between.
void step_done() {
  Scenario& state = scenario();
  log_line("step-done", std::to_string(state.steps[state.next].line));
  ++state.next;
  post(run_next);
}

void CALLBACK wait_timed_out(HWND, UINT, UINT_PTR timer, DWORD) {
  // A timer from SetTimer repeats until it is killed.
  KillTimer(nullptr, timer);
  Scenario& state = scenario();
  // Killing a timer does not remove a WM_TIMER already in the queue, so a late one from a `wait`
  // that has since matched is ignored.
  if (state.timer != timer || !state.waiting_for) return;
  state.timer = 0;
  stop("scenario line " + std::to_string(state.steps[state.next].line) +
       ": nothing matched \"" + *state.waiting_for + "\"");
}

// Whether a line from the cursor on contains `text`; moves the cursor past it.
bool find_from_cursor(const std::string& text) {
  Scenario& state = scenario();
  for (std::size_t i = state.cursor; i < state.seen.size(); ++i) {
    if (state.seen[i].find(text) != std::string::npos) {
      // A line serves one `wait` only, and the lines before it are passed over as well: with the
      // cursor at 3 and a match at 5, the next search starts at 6.
      state.cursor = i + 1;
      return true;
    }
  }
  return false;
}

// No name, or "ok", means success: no status, with `known` true. For an unknown name `known` is
// false and the returned status means nothing, so callers check `known` first.
std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> status_named(const std::string& name, bool& known) {
  known = true;
  if (name.empty() || name == "ok") return std::nullopt;
  const auto value = named(statuses, name);
  known = value.has_value();
  return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(value.value_or(0));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An address word with its "\xHH" escapes decoded, so that a step can carry the spaces (and
// other bytes) a page's address may hold; any other backslash stays as it is.
std::string address_word(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // With "a\x20b", the escape at index 1 gives 2 * 16 + 0 = 32, a space, and the loop goes on at
    // "b". An escape cut short by the end of the word stays as written.
    if (word[i] == '\\' && i + 3 < word.size() && word[i + 1] == 'x' &&
        hex_digit(word[i + 2]) >= 0 && hex_digit(word[i + 3]) >= 0) {
      out += static_cast<char>(hex_digit(word[i + 2]) * 16 + hex_digit(word[i + 3]));
      i += 3;
    } else {
      out += word[i];
    }
  }
  return out;
}

// Presses the dialog button labelled `text` once the dialog is up, looking again every 20 ms (the
// application shows it from its own loop); a dialog that does not come by `deadline` fails.
void press_when_shown(const std::string& text, ULONGLONG deadline) {
  if (const auto shown = press_dialog_button(utf16(text))) {
    log_line("dialog", shown->description + " pressed " + quote(text) + " " + shown->shield);
    step_done();
  } else if (GetTickCount64() > deadline) {
    stop("scenario line " + std::to_string(scenario().steps[scenario().next].line) +
         ": no dialog with a button " + quote(text));
  } else {
    post_after(20, [text, deadline] { press_when_shown(text, deadline); });
  }
}

// Waits until a child window of the application's window with the text `text` is shown (or,
// `gone`, no longer shown), looking every 20 ms; not by `deadline` fails.
void child_window_when(const std::string& text, bool gone, ULONGLONG deadline) {
  const auto shown = shown_child_window(utf16(text));
  // True when the window is there and wanted, or absent and wanted gone; otherwise the search goes
  // on.
  if (shown.has_value() != gone) {
    log_line("window-text", (gone ? "gone " : "shown ") + quote(text) + (shown ? " " + *shown : ""));
    step_done();
  } else if (GetTickCount64() > deadline) {
    stop("scenario line " + std::to_string(scenario().steps[scenario().next].line) +
         ": the window's text " + quote(text) + (gone ? " stayed" : " did not show"));
  } else {
    post_after(20, [text, gone, deadline] { child_window_when(text, gone, deadline); });
  }
}

// Waits until the application's window owns a shown window with the text `text`, looking every
// 20 ms; not by `deadline` fails.
void owned_window_when(const std::string& text, ULONGLONG deadline) {
  if (const auto shown = shown_owned_window(utf16(text))) {
    log_line("owned-window", "shown " + quote(text) + " " + *shown);
    step_done();
  } else if (GetTickCount64() > deadline) {
    stop("scenario line " + std::to_string(scenario().steps[scenario().next].line) +
         ": no window " + quote(text) + " of the application's window");
  } else {
    post_after(20, [text, deadline] { owned_window_when(text, deadline); });
  }
}

// Runs one step; returns false when the step cannot run.
bool run(const Step& step) {
  const std::string& verb = step.words[0];
  const auto word = [&](std::size_t i) { return i < step.words.size() ? step.words[i] : std::string(); };
  const auto address = [&](std::size_t i) { return utf16(address_word(word(i))); };
  if (verb == "wait") {
    const std::string text = step.rest_after(1);
    if (text.empty()) return false;
    if (find_from_cursor(text)) {
      step_done();
      return true;
    }
    scenario().waiting_for = text;
    scenario().timer = SetTimer(nullptr, 0, wait_limit_ms, wait_timed_out);
    return true;
  }
  if (verb == "navigate") {
    NavigationOptions options;
    for (std::size_t i = 2; i < step.words.size(); ++i) {
      const std::string& option = step.words[i];
      bool known = true;
      if (option == "user") options.user = true;
      else if (option == "redirect") options.redirect = true;
      else if (option == "hold") options.hold = true;
      else if (option.rfind("fail=", 0) == 0) options.failure = status_named(option.substr(5), known);
      else known = false;
      if (!known) return false;
    }
    if (!page_navigation(address(1), options)) return false;
  } else if (verb == "complete") {
    bool known = true;
    const auto failure = status_named(word(1), known);
    if (!known || !complete_held_navigation(failure)) return false;
  } else if (verb == "new-window") {
    return raise_new_window(word(1) == "-" ? std::wstring() : address(1), word(2) == "user",
                            step_done);
  } else if (verb == "download" || verb == "download-held") {
    return raise_download(address(1), utf16(step.rest_after(2)), verb == "download-held",
                          step_done);
  } else if (verb == "download-end") {
    if (word(1) == "completed") {
      if (!end_held_download(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                             COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE))
        return false;
    } else if (word(1) == "interrupted") {
      // A failure the runtime cannot resume.
      if (!end_held_download(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                             COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED))
        return false;
    } else if (word(1) == "cancelled") {
      if (!end_held_download(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                             COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED))
        return false;
    } else {
      return false;
    }
  } else if (verb == "download-pause") {
    if (!interrupt_held_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED, true))
      return false;
  } else if (verb == "download-interrupt") {
    const auto reason = named(interrupt_reasons, word(1));
    if (!reason || (!word(2).empty() && word(2) != "resumable")) return false;
    if (!interrupt_held_download(static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(*reason),
                                 word(2) == "resumable"))
      return false;
  } else if (verb == "download-resume") {
    if (!resume_held_download()) return false;
  } else if (verb == "end-session") {
    if (!send_end_session(word(1))) return false;
  } else if (verb == "message") {
    if (!raise_web_message(utf16(word(1)), json_string(step.rest_after(2)))) return false;
  } else if (verb == "message-json") {
    if (!raise_web_message(utf16(word(1)), utf16(step.rest_after(2)))) return false;
  } else if (verb == "frame-created") {
    if (!raise_frame_created(utf16(word(1)))) return false;
  } else if (verb == "frame-message") {
    if (!raise_frame_web_message(utf16(word(1)), json_string(step.rest_after(2)))) return false;
  } else if (verb == "frame-destroyed") {
    if (!raise_frame_destroyed()) return false;
  } else if (verb == "resource") {
    return raise_resource_request(utf16(word(1)), step_done);
  } else if (verb == "external-uri") {
    return raise_launching_external_uri_scheme(address(1), utf16(word(2)), word(3) == "user",
                                               step_done);
  } else if (verb == "permission" || verb == "frame-permission") {
    const auto kind = named(permission_kinds, word(1));
    if (!kind || word(2).empty()) return false;
    bool user = false;
    auto kept = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    for (std::size_t i = 3; i < step.words.size(); ++i) {
      const std::string& option = step.words[i];
      if (option == "user") {
        user = true;
      } else if (option.rfind("kept=", 0) == 0) {
        const auto state = named(permission_states, option.substr(5));
        if (!state) return false;
        kept = static_cast<COREWEBVIEW2_PERMISSION_STATE>(*state);
      } else {
        return false;
      }
    }
    return raise_permission_requested(static_cast<COREWEBVIEW2_PERMISSION_KIND>(*kind), address(2),
                                      user, kept, verb == "frame-permission", step_done);
  } else if (verb == "context-menu") {
    return raise_context_menu(word(1), step_done);
  } else if (verb == "fullscreen") {
    if (word(1) != "on" && word(1) != "off") return false;
    if (!raise_fullscreen_element(word(1) == "on")) return false;
  } else if (verb == "dialog-press") {
    const std::string text = step.rest_after(1);
    if (text.empty()) return false;
    press_when_shown(text, GetTickCount64() + wait_limit_ms);
    return true;
  } else if (verb == "window-text" || verb == "window-text-gone") {
    const std::string text = step.rest_after(1);
    if (text.empty()) return false;
    child_window_when(text, verb == "window-text-gone", GetTickCount64() + wait_limit_ms);
    return true;
  } else if (verb == "owned-window") {
    const std::string text = step.rest_after(1);
    if (text.empty()) return false;
    owned_window_when(text, GetTickCount64() + wait_limit_ms);
    return true;
  } else if (verb == "log-window") {
    if (!log_application_window()) return false;
  } else if (verb == "close-requested") {
    if (!raise_window_close_requested()) return false;
  } else if (verb == "process-failed") {
    const auto kind = named(process_kinds, word(1));
    if (!kind ||
        !raise_process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(*kind)))
      return false;
  } else if (verb == "window-state") {
    const HWND window = application_window();
    if (window == nullptr || (word(1) != "minimized" && word(1) != "restored")) return false;
    ShowWindow(window, word(1) == "minimized" ? SW_MINIMIZE : SW_RESTORE);
  } else if (verb == "network") {
    if (!set_network(word(1))) return false;
  } else if (verb == "hang") {
    if (!raise_hang()) return false;
  } else if (verb == "reload") {
    if (!raise_reload()) return false;
  } else if (verb == "pause") {
    // Only where a scenario shows that something does not happen within a time the application
    // names (its own check's delay): the loop runs meanwhile.
    const UINT milliseconds = static_cast<UINT>(std::strtoul(word(1).c_str(), nullptr, 10));
    if (milliseconds == 0) return false;
    post_after(milliseconds, step_done);
    return true;
  } else if (verb == "environment-refuses") {
    // From now on every environment's creation completes with this error.
    if (word(1).empty()) return false;
    scenario().environment_failure = static_cast<HRESULT>(std::strtoul(word(1).c_str(), nullptr, 16));
  } else if (verb == "close") {
    const HWND window = application_window();
    if (window == nullptr) return false;
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else {
    return false;
  }
  step_done();
  return true;
}

void run_next() {
  Scenario& state = scenario();
  // A `run_next` posted earlier may still arrive after the scenario has stopped.
  if (state.stopped) return;
  if (state.next >= state.steps.size()) {
    // Running out of steps does not close the application; a scenario that wants that needs a
    // "close" step.
    log_line("scenario", "done");
    return;
  }
  const Step& step = state.steps[state.next];
  log_line("step", std::to_string(step.line) + " " + step.text);
  // Uses `step` and not `state.next`, which a step that ended at once has already moved on. The
  // reference stays valid because the list of steps no longer changes once they run.
  if (!run(step)) stop("scenario line " + std::to_string(step.line) + " cannot run: " + step.text);
}

}  // namespace

void start_scenario() {
  Scenario& state = scenario();
  if (state.started) return;
  state.started = true;
  const auto path = environment_variable(L"KW_STANDIN_SCENARIO");
  if (!path) return;
  state.steps = read_steps(*path);
  // First steps that set up the runtime: "environment-fails HRESULT" (it cannot start),
  // "older-runtime N" (its web view answers up to ICoreWebView2_N).
  while (!state.steps.empty()) {
    const std::vector<std::string>& words = state.steps[0].words;
    const std::string value = words.size() > 1 ? words[1] : "";
    if (words[0] == "environment-fails") {
      state.environment_failure = static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 16));
    } else if (words[0] == "older-runtime") {
      state.newest_web_view = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    } else {
      break;
    }
    state.steps.erase(state.steps.begin());
  }
  log_line("scenario", "start " + quote(utf8(*path)) + " steps=" + std::to_string(state.steps.size()));
  post(run_next);
}

std::optional<HRESULT> environment_failure() { return scenario().environment_failure; }

std::optional<int> newest_web_view_interface() { return scenario().newest_web_view; }

void scenario_saw(const std::string& line) {
  Scenario& state = scenario();
  // Kept even when nothing is waiting, since a later `wait` searches these lines first.
  state.seen.push_back(line);
  if (!state.waiting_for || state.seen.back().find(*state.waiting_for) == std::string::npos)
    return;
  // The matching line is the last one seen, so the next `wait` starts with the line after it.
  state.cursor = state.seen.size();
  // Cleared before `step_done` is posted; otherwise a second matching line could finish the step
  // twice.
  state.waiting_for.reset();
  if (state.timer != 0) KillTimer(nullptr, state.timer);
  state.timer = 0;
  // Not from inside the call that matched: the application may be in the middle of something.
  post(step_done);
}

std::string scenario_state() {
  const Scenario& state = scenario();
  if (state.steps.empty() || state.next >= state.steps.size()) return {};
  return "the scenario stopped before line " + std::to_string(state.steps[state.next].line) +
         ": " + state.steps[state.next].text;
}

}  // namespace standin

// A window's core and the primitives this backend gives it: questions in dialogs of the window,
// closing the window, the session's shutdown block reason, and the download primitives.
#include "core/window_core.h"

#include "webview.h"

namespace shell::win32 {
namespace {

// MessageBox where there is no task dialog: OK accepts, Cancel (the default) refuses.
core::Answer ask_in_message_box(HWND owner, const std::wstring& title,
                                const std::wstring& text) {
  const int pressed =
      MessageBoxW(owner, text.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
  return {pressed == IDOK ? core::Reply::accepted : core::Reply::refused, false};
}

// The dialog is modal: it runs from the loop, never inside a WebView2 event or a system query
// (WM_QUERYENDSESSION must be answered at once).
void ask_later(const std::weak_ptr<WindowState>& weak, core::QuestionId id,
               const core::Question& question) {
  (void)post_to_loop([weak, id, question] {
    const auto window = weak.lock();
    if (!window || !window->core) return;
    const std::shared_ptr<core::WindowCore> core = window->core;
    TwoButtonQuestion dialog;
    dialog.owner = window->hwnd.load();
    dialog.title = to_utf16(window->description.title).value_or(std::wstring());
    dialog.question = to_utf16(question.text).value_or(std::wstring());
    dialog.first = to_utf16(question.accept).value_or(std::wstring());
    dialog.second = to_utf16(question.refuse).value_or(std::wstring());
    dialog.verification = to_utf16(question.always).value_or(std::wstring());
    dialog.warning = question.kind == core::QuestionKind::close;
    core::Answer answer;
    if (dialog.owner == nullptr) {
      answer = {};  // the window is gone: no answer
    } else if (task_dialog_function() == nullptr) {
      answer = ask_in_message_box(dialog.owner, dialog.title, dialog.question);
    } else if (const auto pressed = ask_two_button_question(dialog)) {
      // Closed without an answer, or no dialog at all: unanswered.
      if (pressed->pressed == PressedButton::first) {
        answer = {core::Reply::accepted, pressed->checked};
      } else if (pressed->pressed == PressedButton::second) {
        answer = {core::Reply::refused, false};
      }
    }
    core::question_answered(*core, id, answer);
  });
}

}  // namespace

std::shared_ptr<core::WindowCore> make_window_core(const std::weak_ptr<WindowState>& weak) {
  auto made = std::make_shared<core::WindowCore>();
  core::Platform& platform = made->platform;
  platform.ask = [weak](core::QuestionId id, const core::Question& question) {
    ask_later(weak, id, question);
  };
  // A shown task dialog stays until answered; its late answer finds its question gone.
  platform.withdraw = [](core::QuestionId) {};
  platform.close_window = [weak] {
    if (const auto window = weak.lock()) {
      if (const HWND hwnd = window->hwnd.load()) DestroyWindow(hwnd);
    }
  };
  platform.block_shutdown = [weak](std::string_view reason) {
    const auto window = weak.lock();
    const auto text = to_utf16(reason);
    if (window && text) (void)ShutdownBlockReasonCreate(window->hwnd.load(), text->c_str());
  };
  platform.unblock_shutdown = [weak] {
    if (const auto window = weak.lock()) (void)ShutdownBlockReasonDestroy(window->hwnd.load());
  };
  fill_download_primitives(platform, weak);
  return made;
}

}  // namespace shell::win32

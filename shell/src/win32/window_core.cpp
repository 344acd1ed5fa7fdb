// The window's core on Windows: its primitives carried out with the system, the web view and the
// window's own dialogs, and the core's timers as timers of the window.
#include "webview.h"

namespace shell::win32 {
namespace {

// Timer ids of the core's timers on the window, clear of the backend's own.
constexpr UINT_PTR core_timer_base = 0x4B4300;

void CALLBACK core_timer_fired(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(hwnd, id);
  auto* window = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr || !window->core) return;
  const auto core = window->core;  // alive while it handles the timer
  core::timer_fired(*core, static_cast<core::Timer>(id - core_timer_base));
}

UINT_PTR timer_id(core::Timer timer) { return core_timer_base + static_cast<UINT_PTR>(timer); }

std::shared_ptr<core::WindowCore> make_window_core(const std::shared_ptr<WindowState>& window) {
  auto made = std::make_shared<core::WindowCore>();
  const std::weak_ptr<WindowState> weak = window;
  core::Platform& platform = made->platform;  // the system's primitives are there already
  platform.ask = [weak](core::QuestionId id, const core::Question& question) {
    // Every question is a modal dialog here, never shown inside the call that asked: not inside
    // a message that must be answered at once (WM_CLOSE, WM_QUERYENDSESSION), nor inside the
    // queue's handling of the answer before it (which is delivered once the next one is up).
    if (post_to_loop([weak, id, question] { show_question(weak, id, question); })) return;
    show_question(weak, id, question);
  };
  platform.withdraw = [](core::QuestionId) {};  // see show_question
  platform.show_notice = [weak](std::string_view text) {
    on_loop([weak, shown = std::string(text)] {
      if (const auto alive = weak.lock()) show_notice_bar(alive->hwnd.load(), shown);
    });
  };
  platform.hide_notice = [weak] {
    if (const auto alive = weak.lock()) hide_notice_bar(alive->hwnd.load());
  };
  platform.start_timer = [weak](core::Timer timer, std::chrono::milliseconds wait) {
    const auto alive = weak.lock();
    if (!alive || alive->hwnd.load() == nullptr) return;
    SetTimer(alive->hwnd.load(), timer_id(timer), static_cast<UINT>(wait.count()),
             core_timer_fired);
  };
  platform.stop_timer = [weak](core::Timer timer) {
    if (const auto alive = weak.lock(); alive && alive->hwnd.load() != nullptr) {
      KillTimer(alive->hwnd.load(), timer_id(timer));
    }
  };
  platform.now = [] { return std::chrono::steady_clock::now(); };
  platform.close_window = [weak] {
    if (const auto alive = weak.lock(); alive && alive->hwnd.load() != nullptr) {
      DestroyWindow(alive->hwnd.load());  // what WM_CLOSE's default would do, decided already
    }
  };
  platform.block_shutdown = [weak](std::string_view reason) {
    const auto alive = weak.lock();
    const auto text = to_utf16(reason);
    if (alive && text) (void)ShutdownBlockReasonCreate(alive->hwnd.load(), text->c_str());
  };
  platform.unblock_shutdown = [weak] {
    if (const auto alive = weak.lock()) (void)ShutdownBlockReasonDestroy(alive->hwnd.load());
  };
  fill_download_primitives(platform, weak);
  platform.settle_permission = [weak](std::uint64_t request, std::optional<bool> allowed) {
    if (const auto alive = weak.lock(); alive && alive->web_view) {
      settle_permission(*alive->web_view, request, allowed);
    }
  };
  const auto app = window->app.lock();
  if (app && window->description.incognito) {
    made->answers = std::make_shared<core::ProfileAnswers>();  // this window's only, in memory
  } else if (app) {
    made->answers = profile_answers(*app, profile_folder_of(*window));
  }
  return made;
}

}  // namespace


std::shared_ptr<core::WindowCore> window_core(const std::shared_ptr<WindowState>& window) {
  if (!window) return nullptr;
  if (!window->core) window->core = make_window_core(window);
  return window->core;
}

}  // namespace shell::win32

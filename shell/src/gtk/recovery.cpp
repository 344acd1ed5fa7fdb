// A web process that dies (a crash, or the engine's memory limit) leaves its view blank, and one
// that hangs freezes it. Both are reported to the window's core, which has the page loaded again
// in a new process or the offline page shown; the view itself outlives its processes and is never
// made again.
#include <cstdio>

#include "backend.h"

namespace shell::gtk {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                            : "crashed";
}

void terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  WindowState& window = window_of(data);
  // Ended on request (ours or the engine's, for a window closing): nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !window.open || window.view != view) {
    return;
  }
  core::renderer_gone(*window.core);
  std::fprintf(stderr, "kringwijzer: the web process %s (%zu in the last minute)\n",
               reason_text(reason), window.core->recovery.entry.recent_failures());
}

// The engine says once that the web process stopped responding; the core looks again after the
// wait its entry names.
void responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  WindowState& window = window_of(data);
  if (!window.open || window.view != view) return;
  if (!webkit_web_view_get_is_web_process_responsive(view)) core::renderer_hung(*window.core);
}

}  // namespace

void connect_crash_recovery(const std::shared_ptr<WindowState>& window) {
  core::Platform& platform = window->core->platform;
  const std::weak_ptr<WindowState> weak = window;
  const auto open_view = [weak]() -> WebKitWebView* {
    const auto alive = weak.lock();
    return alive && alive->open ? alive->view : nullptr;
  };
  // The engine starts a new web process for a reload after its process went.
  platform.reload = [open_view] {
    if (WebKitWebView* view = open_view()) webkit_web_view_reload(view);
  };
  platform.end_renderer = [open_view] {
    if (WebKitWebView* view = open_view()) webkit_web_view_terminate_web_process(view);
  };
  platform.renderer_responsive = [open_view] {
    WebKitWebView* view = open_view();
    return view == nullptr || webkit_web_view_get_is_web_process_responsive(view) != FALSE;
  };
  // No recreate_web_view: this engine's view outlives its web processes.
  connect_window(window->view, "web-process-terminated", terminated, window);
  connect_window(window->view, "notify::is-web-process-responsive", responsiveness_changed,
                 window);
}

}  // namespace shell::gtk

// A web process that dies (a crash, or the engine's memory limit) leaves its view blank, and one
// that hangs freezes it. The window's recovery entry decides: the last page again in a new
// process, or the offline page when that keeps failing, whose growing wait spaces the next tries
// instead of a tight crash loop.
#include <cstdio>
#include <utility>

#include "backend.h"

namespace shell::gtk {
namespace {

struct Recovery {
  std::string last_address;  // the last page the window committed, other than the offline page
  guint hang_check = 0;      // looks again at a web process that does not respond
};

Recovery& recovery_of(WebKitWebView* view) {
  return *static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), "kw-recovery"));
}

const std::string& address_to_load(const WindowState& window, WebKitWebView* view) {
  const Recovery& recovery = recovery_of(view);
  return recovery.last_address.empty() ? window.start_uri : recovery.last_address;
}

// Runs after the offline page's own handler, which has said by then whether this is its page.
void committed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const WindowState& window = window_of(data);
  if (event != WEBKIT_LOAD_COMMITTED || window.offline.shown) return;
  if (const char* uri = webkit_web_view_get_uri(view)) recovery_of(view).last_address = uri;
}

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                            : "crashed";
}

void terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const std::shared_ptr<WindowState>& window = *static_cast<std::shared_ptr<WindowState>*>(data);
  // Ended on request (ours or the engine's, for a window closing): nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !window->open || window->view != view) {
    return;
  }
  // An offline page asked for and not yet shown died with this process.
  window->offline.pending = false;
  const RecoveryDecision decision = window->recovery.renderer_gone();
  std::fprintf(stderr, "kringwijzer: the web process %s (%zu in the last minute)\n",
               reason_text(reason), window->recovery.recent_failures());
  const std::string address = address_to_load(*window, view);
  (void)carry_out_recovery(window, view, decision, address.c_str());
}

void hang_reported(const std::shared_ptr<WindowState>& window, WebKitWebView* view);

gboolean hang_check(gpointer data) {
  const std::shared_ptr<WindowState>& window = *static_cast<std::shared_ptr<WindowState>*>(data);
  if (window->open && window->view != nullptr) {
    recovery_of(window->view).hang_check = 0;
    if (!webkit_web_view_get_is_web_process_responsive(window->view)) {
      hang_reported(window, window->view);
    }
  }
  return G_SOURCE_REMOVE;
}

// The engine says once that the web process stopped responding; the entry is asked again after
// the wait it names, for as long as the process still does not respond.
void hang_reported(const std::shared_ptr<WindowState>& window, WebKitWebView* view) {
  Recovery& recovery = recovery_of(view);
  const RecoveryDecision decision = window->recovery.renderer_hung();
  if (decision.action == RecoveryAction::none) {
    if (decision.delay.count() > 0 && recovery.hang_check == 0) {
      recovery.hang_check = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(decision.delay.count()), hang_check,
          new std::shared_ptr<WindowState>(window),
          [](gpointer data) { delete static_cast<std::shared_ptr<WindowState>*>(data); });
    }
    return;
  }
  std::fprintf(stderr, "kringwijzer: the web process does not respond; it is replaced\n");
  // A hung process would not load anything: it is ended first (the engine then starts a new one
  // for the load; an end on request is not counted again).
  webkit_web_view_terminate_web_process(view);
  window->offline.pending = false;
  const std::string address = address_to_load(*window, view);
  (void)carry_out_recovery(window, view, decision, address.c_str());
}

void responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const std::shared_ptr<WindowState>& window = *static_cast<std::shared_ptr<WindowState>*>(data);
  if (!window->open || window->view != view) return;
  if (!webkit_web_view_get_is_web_process_responsive(view)) hang_reported(window, view);
}

}  // namespace

void connect_crash_recovery(const std::shared_ptr<WindowState>& window) {
  g_object_set_data_full(G_OBJECT(window->view), "kw-recovery", new Recovery, [](gpointer data) {
    auto* recovery = static_cast<Recovery*>(data);
    if (recovery->hang_check != 0) g_source_remove(recovery->hang_check);
    delete recovery;
  });
  g_signal_connect_data(
      window->view, "load-changed", G_CALLBACK(committed), new std::shared_ptr<WindowState>(window),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); },
      G_CONNECT_AFTER);
  connect_window(window->view, "web-process-terminated", terminated, window);
  connect_window(window->view, "notify::is-web-process-responsive", responsiveness_changed,
                 window);
}

}  // namespace shell::gtk

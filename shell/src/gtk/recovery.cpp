// A web process that dies (a crash, or the engine's memory limit) leaves its view blank. The
// window loads its last page again in a new one; when that keeps dying, it shows the offline page,
// whose growing wait spaces the next tries instead of a tight crash loop.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr gint64 crash_memory_us = 60 * G_USEC_PER_SEC;  // crashes count for a minute
constexpr std::size_t reloads_per_minute = 2;            // the next crash shows the offline page

struct Recovery {
  std::string last_address;  // the last page the window committed, other than the offline page
  std::vector<gint64> crashes;  // monotonic times of the crashes of the last minute
  unsigned offline_delay = 0;   // the offline page's wait reached by earlier crash rounds
};

Recovery& recovery_of(WebKitWebView* view) {
  return *static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), "kw-recovery"));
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
  const bool offline_page_lost = std::exchange(window->offline.pending, false);
  Recovery& recovery = recovery_of(view);
  const gint64 now = g_get_monotonic_time();
  std::erase_if(recovery.crashes, [now](gint64 then) { return now - then > crash_memory_us; });
  if (recovery.crashes.empty()) recovery.offline_delay = 0;
  recovery.crashes.push_back(now);
  const std::string& address =
      recovery.last_address.empty() ? window->start_uri : recovery.last_address;
  std::fprintf(stderr, "kringwijzer: the web process %s (%zu in the last minute)\n",
               reason_text(reason), recovery.crashes.size());
  if (recovery.crashes.size() <= reloads_per_minute) {
    // Through the navigation hook like any load.
    webkit_web_view_load_uri(view, address.c_str());
    return;
  }
  // The offline page's retry loads the start address; crash rounds keep lengthening its wait.
  window->offline.delay = std::max(window->offline.delay, recovery.offline_delay);
  if (offline_page_lost) {
    // Not even the offline page could show: a web process that cannot start (a broken GL
    // driver, say) would otherwise be started again and again at once. The view stays blank
    // until the retry.
    retry_after_wait(window);
    recovery.offline_delay = window->offline.delay;
    return;
  }
  if (show_offline_page(window, view, address.c_str())) {
    recovery.offline_delay = window->offline.delay;
  }
}

}  // namespace

void connect_crash_recovery(const std::shared_ptr<WindowState>& window) {
  g_object_set_data_full(G_OBJECT(window->view), "kw-recovery", new Recovery,
                         [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect_data(
      window->view, "load-changed", G_CALLBACK(committed), new std::shared_ptr<WindowState>(window),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); },
      G_CONNECT_AFTER);
  connect_window(window->view, "web-process-terminated", terminated, window);
}

}  // namespace shell::gtk

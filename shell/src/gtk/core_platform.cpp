// The window core's timers on the GLib main loop: one source per kind, which runs out once.
#include <algorithm>
#include <utility>

#include "backend.h"

namespace shell::gtk {
namespace {

struct TimerSource {
  std::weak_ptr<WindowState> window;
  core::Timer timer;
};

unsigned& source_of(WindowState& window, core::Timer timer) {
  return window.core_timers.at(static_cast<std::size_t>(timer));
}

gboolean timer_ran_out(gpointer data) {
  const auto* source = static_cast<const TimerSource*>(data);
  const auto window = source->window.lock();
  if (!window) return G_SOURCE_REMOVE;
  source_of(*window, source->timer) = 0;
  if (window->open && window->view != nullptr) core::timer_fired(*window->core, source->timer);
  return G_SOURCE_REMOVE;
}

void stop_timer(WindowState& window, core::Timer timer) {
  if (const unsigned id = std::exchange(source_of(window, timer), 0U); id != 0) g_source_remove(id);
}

}  // namespace

void connect_core_timers(const std::shared_ptr<WindowState>& window) {
  core::Platform& platform = window->core->platform;
  const std::weak_ptr<WindowState> weak = window;
  platform.start_timer = [weak](core::Timer timer, std::chrono::milliseconds wait) {
    const auto alive = weak.lock();
    if (!alive || !alive->open) return;
    stop_timer(*alive, timer);
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, G_MAXINT);
    source_of(*alive, timer) = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms), timer_ran_out, new TimerSource{weak, timer},
        [](gpointer data) { delete static_cast<TimerSource*>(data); });
  };
  platform.stop_timer = [weak](core::Timer timer) {
    if (const auto alive = weak.lock()) stop_timer(*alive, timer);
  };
  platform.now = [] { return std::chrono::steady_clock::now(); };
}

void stop_core(WindowState& window) {
  for (unsigned& id : window.core_timers) {
    if (const unsigned running = std::exchange(id, 0U); running != 0) g_source_remove(running);
  }
  if (window.network_handler != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), window.network_handler);
    window.network_handler = 0;
  }
}

}  // namespace shell::gtk

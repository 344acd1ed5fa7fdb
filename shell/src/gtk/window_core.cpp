// The window's core on GTK: its primitives carried out with GLib, GIO and the window's widgets,
// and the core's timers on the main loop.
#include <map>

#include "backend.h"

namespace shell::gtk {
namespace {

// The core's running timers of one window; they go with it.
class Timers {
 public:
  explicit Timers(std::weak_ptr<core::WindowCore> core) : core_(std::move(core)) {}
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers() {
    for (const auto& [timer, source] : running_) g_source_remove(source);
  }

  void start(core::Timer timer, std::chrono::milliseconds wait) {
    stop(timer);
    auto* fired = new Fired{this, timer};
    running_[timer] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), &Timers::fire, fired,
        [](gpointer data) { delete static_cast<Fired*>(data); });
  }

  void stop(core::Timer timer) {
    if (const auto found = running_.find(timer); found != running_.end()) {
      g_source_remove(found->second);
      running_.erase(found);
    }
  }

 private:
  struct Fired {
    Timers* timers;
    core::Timer timer;
  };

  static gboolean fire(gpointer data) {
    const auto& fired = *static_cast<Fired*>(data);
    Timers& timers = *fired.timers;
    timers.running_.erase(fired.timer);
    if (const auto core = timers.core_.lock()) core::timer_fired(*core, fired.timer);
    return G_SOURCE_REMOVE;
  }

  std::weak_ptr<core::WindowCore> core_;
  std::map<core::Timer, guint> running_;
};

}  // namespace

std::shared_ptr<core::WindowCore> make_window_core(AppState& app,
                                                   const std::shared_ptr<WindowState>& window) {
  auto made = std::make_shared<core::WindowCore>();
  const std::weak_ptr<WindowState> weak = window;
  core::Platform& platform = made->platform;  // the system's primitives are there already
  platform.load = [weak](const std::string& address) {
    if (const auto alive = weak.lock(); alive && alive->view != nullptr) {
      webkit_web_view_load_uri(alive->view, address.c_str());
    }
  };
  platform.ask = [weak](core::QuestionId id, const core::Question& question) {
    show_question(weak.lock(), id, question);
  };
  platform.withdraw = [weak](core::QuestionId id) {
    if (const auto alive = weak.lock()) take_question_away(*alive, id);
  };
  platform.show_notice = [weak](std::string_view text) {
    if (const auto alive = weak.lock()) show_notice_bar(*alive, text);
  };
  platform.hide_notice = [weak] {
    if (const auto alive = weak.lock()) hide_notice_bar(*alive);
  };
  auto timers = std::make_shared<Timers>(made);
  platform.start_timer = [timers](core::Timer timer, std::chrono::milliseconds wait) {
    timers->start(timer, wait);
  };
  platform.stop_timer = [timers](core::Timer timer) { timers->stop(timer); };
  platform.now = [] { return std::chrono::steady_clock::now(); };
  platform.network_online = []() -> std::optional<bool> {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (monitor == nullptr) return std::nullopt;
    return g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL;
  };
  platform.close_window = [weak] {
    if (const auto alive = weak.lock(); alive && alive->window != nullptr) {
      gtk_window_close(alive->window);
    }
  };
  if (window->view != nullptr) {
    made->answers = profile_answers(app, webkit_web_view_get_context(window->view));
  }
  return made;
}


}  // namespace shell::gtk

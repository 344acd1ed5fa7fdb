// The window's core on GTK: its primitives carried out with GLib, GIO and the window's widgets,
// and the core's timers on the main loop.
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<core::FileIdentity> identify_file(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return core::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                            static_cast<std::uint64_t>(status.st_ino)};
}

// The engine writes into the destination itself: what is there is ours or the engine's.
void remove_placeholder(const std::filesystem::path& path, const core::FileIdentity& identity) {
  if (identify_file(path) == identity) unlink(path.c_str());
}

void report_download_end(const std::weak_ptr<WindowState>& weak, const DownloadFinished& end) {
  const auto window = weak.lock();
  if (!window || !window->on_download) return;
  const auto app = window->app.lock();
  if (!app) return;
  HookScope scope(*app);
  DownloadEvent event = end;
  try {
    (void)window->on_download(Window(window), event);  // the answer changes nothing
  } catch (...) {
  }
}

// The dialogs shown, by question, so that a withdrawn one can be taken away.
struct ShownDialogs {
  std::map<core::QuestionId, GtkWidget*> dialogs;
};

struct DialogQuestion {
  std::weak_ptr<WindowState> window;
  std::shared_ptr<ShownDialogs> shown;
  core::QuestionId id = 0;
};

void dialog_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* asked = static_cast<DialogQuestion*>(data);
  core::Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) answer.reply = core::Reply::accepted;
  if (response == GTK_RESPONSE_REJECT) answer.reply = core::Reply::refused;
  const auto window = asked->window.lock();
  const std::shared_ptr<core::WindowCore> core = window ? window->core : nullptr;
  const core::QuestionId id = asked->id;
  gtk_widget_destroy(GTK_WIDGET(dialog));  // `asked` goes once this signal has returned
  if (core) core::question_answered(*core, id, answer);
}

// A modal dialog of the window, answered through its response (not run in a loop of its own, so
// that the signal that asked has returned first); "refuse" is the default.
void ask_in_dialog(const std::weak_ptr<WindowState>& weak,
                   const std::shared_ptr<ShownDialogs>& shown, core::QuestionId id,
                   const core::Question& question) {
  const auto window = weak.lock();
  if (!window || window->window == nullptr) return;
  GtkWidget* dialog = gtk_message_dialog_new(
      window->window,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question.kind == core::QuestionKind::close ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.accept.c_str(), GTK_RESPONSE_ACCEPT,
                         question.refuse.c_str(), GTK_RESPONSE_REJECT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  auto* asked = new DialogQuestion{weak, shown, id};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(dialog_answered), asked,
      [](gpointer data, GClosure*) {
        // However the dialog goes (answered, withdrawn, with its window), it is no longer shown.
        auto* gone = static_cast<DialogQuestion*>(data);
        gone->shown->dialogs.erase(gone->id);
        delete gone;
      },
      GConnectFlags{});
  shown->dialogs[id] = dialog;
  gtk_widget_show_all(dialog);
}

// Taken away by the core, whose answer it is already: false when it shows no such dialog.
bool take_dialog_away(ShownDialogs& shown, core::QuestionId id) {
  const auto found = shown.dialogs.find(id);
  if (found == shown.dialogs.end()) return false;
  GtkWidget* dialog = found->second;
  shown.dialogs.erase(found);
  g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(dialog_answered), nullptr);
  gtk_widget_destroy(dialog);
  return true;
}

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
  auto dialogs = std::make_shared<ShownDialogs>();
  platform.ask = [weak, dialogs](core::QuestionId id, const core::Question& question) {
    if (question.place == core::QuestionPlace::dialog) {
      ask_in_dialog(weak, dialogs, id, question);
    } else if (question.kind == core::QuestionKind::web_permission) {
      if (const auto alive = weak.lock()) show_permission_question(*alive, id, question);
    } else {
      show_question(weak.lock(), id, question);
    }
  };
  platform.withdraw = [weak, dialogs](core::QuestionId id) {
    if (take_dialog_away(*dialogs, id)) return;
    const auto alive = weak.lock();
    if (alive && !take_permission_question_away(*alive, id)) take_question_away(*alive, id);
  };
  platform.settle_permission = [weak](std::uint64_t request, std::optional<bool> allowed) {
    if (const auto alive = weak.lock()) settle_permission_request(*alive, request, allowed);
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
  platform.close_window = [weak] {
    if (const auto alive = weak.lock(); alive && alive->window != nullptr) {
      // What delete-event's default would do, decided already.
      gtk_widget_destroy(GTK_WIDGET(alive->window));
    }
  };
  platform.identify_file = identify_file;
  platform.remove_placeholder = remove_placeholder;
  platform.report_download_end = [weak](const DownloadFinished& end) {
    report_download_end(weak, end);
  };
  if (window->view != nullptr) {
    made->answers = profile_answers(app, webkit_web_view_get_context(window->view));
  }
  return made;
}

}  // namespace shell::gtk

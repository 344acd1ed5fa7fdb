// A window's core and the primitives this backend gives it: questions in dialogs of the window,
// closing the window, and the download primitives (files known by device and inode).
#include "core/window_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "backend.h"

namespace shell::gtk {
namespace {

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
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `asked`
  if (core) core::question_answered(*core, id, answer);
}

// A modal dialog of the window, answered through its response (not run in a loop of its own, so
// that the signal that asked has returned first); "refuse" is the default.
void ask_in_dialog(const std::weak_ptr<WindowState>& weak, const std::shared_ptr<ShownDialogs>& shown,
                   core::QuestionId id, const core::Question& question) {
  const auto window = weak.lock();
  if (!window || window->window == nullptr) return;
  GtkWidget* dialog = gtk_message_dialog_new(
      window->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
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

}  // namespace

std::shared_ptr<core::WindowCore> make_window_core(const std::weak_ptr<WindowState>& weak) {
  auto made = std::make_shared<core::WindowCore>();
  core::Platform& platform = made->platform;
  auto shown = std::make_shared<ShownDialogs>();
  platform.ask = [weak, shown](core::QuestionId id, const core::Question& question) {
    ask_in_dialog(weak, shown, id, question);
  };
  platform.withdraw = [shown](core::QuestionId id) {
    const auto found = shown->dialogs.find(id);
    if (found == shown->dialogs.end()) return;
    GtkWidget* dialog = found->second;
    shown->dialogs.erase(found);
    // Taken away by the core: its answer is the core's already.
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(dialog_answered), nullptr);
    gtk_widget_destroy(dialog);
  };
  platform.close_window = [weak] {
    const auto window = weak.lock();
    if (window && window->window != nullptr) gtk_widget_destroy(GTK_WIDGET(window->window));
  };
  platform.identify_file = identify_file;
  platform.remove_placeholder = remove_placeholder;
  platform.report_download_end = [weak](const DownloadFinished& end) {
    report_download_end(weak, end);
  };
  return made;
}

}  // namespace shell::gtk

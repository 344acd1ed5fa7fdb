// The application on GTK 3: build, the event loop, and the handles to it and its windows.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "backend.h"
#include "gobject_ref.h"
#include "engine_environment.h"

namespace shell {
namespace {

// Where the web-process extension lives, beside the executable: <exe>/../lib/kringwijzer/...
// (the build tree's bin/ and lib/, or an install under /usr/bin and /usr/lib).
constexpr std::string_view extension_subfolder = "../lib/kringwijzer/web-extensions";
constexpr std::string_view extension_file = "kringwijzer-guard.so";

std::optional<std::filesystem::path> extension_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto folder = (executable.parent_path() / extension_subfolder).lexically_normal();
  if (!std::filesystem::is_regular_file(folder / extension_file, error)) return std::nullopt;
  return folder;
}

void set_default_icon(const Image& image) {
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  const auto icon = gtk::adopt_ref(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(icon.get());
}

// Closes every window; used when the setup step failed.
void close_all_windows(AppState& app) {
  std::vector<GtkWindow*> windows;
  {
    std::lock_guard lock(app.registry_mutex);
    for (const auto& [label, window] : app.windows) {
      if (window->window != nullptr) windows.push_back(window->window);
    }
  }
  for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
}

gboolean run_setup(gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  const auto self = app.self.lock();
  AppHandle handle(self);
  try {
    if (app.setup) {
      auto done = app.setup(handle);
      if (!done) app.setup_failure = std::string(done.error().describe());
    }
  } catch (const std::exception& failure) {
    app.setup_failure = failure.what();
  } catch (...) {
    app.setup_failure = "unknown failure";
  }
  app.setup_done = true;
  if (app.setup_failure) close_all_windows(app);
  bool none_left = false;
  {
    std::lock_guard lock(app.registry_mutex);
    none_left = app.windows.empty();
  }
  if (none_left) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// A logout's SIGTERM or a Ctrl+C: the windows close and the program leaves the way it does when
// the user closes them, so the guard's folder goes and the engine keeps the profile.
gboolean stop_on_signal(gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  if (app.setup_done) close_all_windows(app);
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

struct QueuedNavigation {
  std::shared_ptr<WindowState> window;
  std::string uri;
};

gboolean load_queued(gpointer data) {
  std::unique_ptr<QueuedNavigation> queued(static_cast<QueuedNavigation*>(data));
  if (queued->window->open && queued->window->view != nullptr) {
    webkit_web_view_load_uri(queued->window->view, queued->uri.c_str());
  }
  return G_SOURCE_REMOVE;
}

Error closed_window(const std::string& label) {
  return Error{"the window '" + label + "' has been closed"};
}

}  // namespace

std::string Window::label() const { return state_->label; }

std::expected<void, Error> Window::navigate(Url url) const {
  WindowState& window = *state_;
  const auto app = window.app.lock();
  if (!window.open || !app) return std::unexpected(closed_window(window.label));
  std::string uri(url.href());
  // At once on the event-loop thread; queued from other threads, and from inside an engine
  // signal, where the engine's request must have returned first.
  if (gtk::on_main_thread(*app) && app->hook_depth == 0) {
    if (window.view == nullptr) return std::unexpected(closed_window(window.label));
    webkit_web_view_load_uri(window.view, uri.c_str());
    return {};
  }
  // The default main context; g_idle_add may be called from any thread.
  g_idle_add(load_queued, new QueuedNavigation{state_, std::move(uri)});
  return {};
}

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  if (auto window = gtk::find_window(*state_, label)) return Window(std::move(window));
  return std::nullopt;
}

std::expected<Window, Error> AppHandle::create_window(WindowDescription description) const {
  return gtk::create_window(*state_, std::move(description), nullptr, false);
}

std::expected<App, Error> build(Builder builder, ApplicationContext context) {
  // The X11 WM_CLASS becomes (identifier, product name) and the Wayland app id the identifier,
  // which is what the desktop entry (StartupWMClass) matches. The name goes in before GTK starts;
  // the class after, because starting GTK sets it from the name.
  if (!context.config.identifier.empty()) g_set_prgname(context.config.identifier.c_str());
  if (!context.config.product_name.empty()) {
    g_set_application_name(context.config.product_name.c_str());
  }
  // Runs while GTK starts. A failed build leaves it to end on its own: the program ends too.
  const std::optional<GPid> sandbox_trial = gtk::start_sandbox_trial();
  const bool software_rendering = gtk::prepare_software_rendering();
  // GTK sees no command line: the program reads none.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error{"GTK could not be initialised: no display could be opened"});
  }
  // The web processes open the display through GTK too, but draw with the engine's own EGL: GDK's
  // GL probe there would only hold up the first page, GPU or not.
  gtk::set_for_engine("GDK_GL", "disable");
  if (!context.config.product_name.empty()) {
    gdk_set_program_class(context.config.product_name.c_str());
  }
  auto folder = extension_folder();
  if (!folder) {
    return std::unexpected(Error{"the navigation guard " + std::string(extension_file) +
                                 " was not found in " + std::string(extension_subfolder) +
                                 " beside the executable"});
  }

  auto app = std::make_shared<AppState>();
  app->self = app;
  app->main_thread = std::this_thread::get_id();
  app->facilities = builder.facilities();
  app->setup = builder.setup_step();
  app->context = std::move(context);
  app->extension_folder = std::move(*folder);
  app->software_rendering = software_rendering;
  app->sandbox = gtk::sandbox_trial_passed(sandbox_trial);
  if (auto started = gtk::start_guard_server(*app); !started) {
    return std::unexpected(started.error());
  }
  if (auto profile = gtk::set_up_default_profile(*app); !profile) {
    gtk::stop_guard_server(*app);
    return std::unexpected(profile.error());
  }
  if (app->context.default_window_icon) set_default_icon(*app->context.default_window_icon);
  return App(std::move(app));
}

void run(App app) {
  const std::shared_ptr<AppState> state = app.handle().state();
  state->loop_running = true;
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, state.get(), nullptr);
  const unsigned on_term = g_unix_signal_add(SIGTERM, stop_on_signal, state.get());
  const unsigned on_int = g_unix_signal_add(SIGINT, stop_on_signal, state.get());
  gtk_main();
  g_source_remove(on_term);
  g_source_remove(on_int);
  state->loop_running = false;
  gtk::stop_guard_server(*state);
  if (state->setup_failure) {
    const std::string message = "the setup step failed: " + *state->setup_failure;
    report_fatal(message);
    throw FatalFailure{message};
  }
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace shell

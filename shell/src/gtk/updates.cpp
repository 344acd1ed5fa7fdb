// The update check on Linux: the checker's primitives (the clock, a timer, libsoup's fetch,
// libcrypto, the profile's state file, the strip, the browser) and the page reports it needs.
// The strip is a bar at the top of the window, made the way the program question's is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "backend.h"
#include "profile_files.h"
#include "shell/opener.h"
#include "updates/checker.h"
#include "updates_crypto.h"
#include "updates_fetch.h"

namespace shell::gtk {

// The window's update check: the checker, the bar, its timer.
struct UpdateCheck {
  std::shared_ptr<updates::UpdateChecker> checker;
  std::shared_ptr<UpdateFetcher> fetcher;
  std::filesystem::path state_file;  // empty for a profile kept in memory only
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  guint timer = 0;
  bool this_load_failed = false;
};

namespace {

constexpr const char* state_file_name = "update-check";

enum Response : int { update_now = 1, later = 2 };

std::optional<std::string> read_state(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= updates::max_state_file) {
    std::string read_back(updates::max_state_file + 1, '\0');
    const ssize_t got = read(fd, read_back.data(), read_back.size());
    if (got >= 0) {
      read_back.resize(static_cast<std::size_t>(got));
      text = std::move(read_back);
    }
  }
  close(fd);
  return text;
}

// The folder of the profile the view's context keeps on disk, if any.
std::filesystem::path profile_folder(const AppState& app, WebKitWebView* view) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (context == app.default_profile.context && !app.default_profile.ephemeral) {
    return app.default_profile.data_directory;
  }
  for (const Profile& own : app.own_profiles) {
    if (own.context == context && !own.ephemeral) return own.data_directory;
  }
  return {};
}

UpdateCheck* existing_check(const WindowState& window) { return window.update_check.get(); }

gboolean timer_fired(gpointer data) {
  auto* check = static_cast<UpdateCheck*>(data);
  check->timer = 0;
  updates::timer_fired(*check->checker);
  return G_SOURCE_REMOVE;
}

void start_timer(UpdateCheck& check, std::int64_t seconds) {
  if (check.timer != 0) g_source_remove(check.timer);
  // The check's own fetch is at most once a day; the timer's precision is of no matter.
  check.timer = g_timeout_add_seconds(
      static_cast<guint>(std::clamp<std::int64_t>(seconds, 1, updates::check_interval)),
      timer_fired, &check);
}

void responded(GtkInfoBar*, int response, gpointer data) {
  auto* check = static_cast<UpdateCheck*>(data);
  if (response == Response::update_now) {
    updates::update_now(*check->checker);
  } else {
    // "Later", and the bar's close button if a theme gives it one.
    updates::later(*check->checker);
  }
}

void make_bar(UpdateCheck& check, const std::shared_ptr<WindowState>& window) {
  check.bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(check.bar), GTK_MESSAGE_INFO);
  gtk_info_bar_add_button(GTK_INFO_BAR(check.bar), std::string(updates::update_button_text).c_str(),
                          Response::update_now);
  gtk_info_bar_add_button(GTK_INFO_BAR(check.bar), std::string(updates::later_button_text).c_str(),
                          Response::later);
  check.label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(check.label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(check.label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(check.bar))),
                    check.label);
  gtk_widget_show(check.label);
  // Shown only while a newer version is offered, not with the rest of the window.
  gtk_widget_set_no_show_all(check.bar, TRUE);
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(window->window));
  gtk_box_pack_start(GTK_BOX(column), check.bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column), check.bar, 0);
  g_signal_connect(check.bar, "response", G_CALLBACK(responded), &check);
}

updates::UpdatePlatform platform_for(UpdateCheck& check) {
  updates::UpdatePlatform platform;
  platform.start_timer = [&check](std::int64_t seconds) { start_timer(check, seconds); };
  platform.fetch = [&check](const std::string& address, std::size_t max_bytes,
                            updates::FetchDone done) {
    fetch_once(check.fetcher, address, max_bytes, std::move(done));
  };
  platform.crypto = updates_crypto();
  platform.read_state = [&check] { return read_state(check.state_file); };
  platform.write_state = [&check](const std::string& text) {
    return !check.state_file.empty() && !replace_file(check.state_file, text);
  };
  platform.show_strip = [&check](const updates::UpdateStrip& strip) {
    gtk_label_set_text(GTK_LABEL(check.label), strip.text.c_str());
    gtk_widget_set_tooltip_text(check.label, strip.notes.empty() ? nullptr : strip.notes.c_str());
    gtk_widget_show(check.bar);
  };
  platform.hide_strip = [&check] { gtk_widget_hide(check.bar); };
  // A web address of the site's: to the browser, as every hand-over goes.
  platform.open_download_page = [](const std::string& address) { open_url(address); };
  platform.report = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return platform;
}

// A real page of the site counts once it has loaded; the offline page at once, so that a check
// falling due meanwhile waits.
void load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  if (UpdateCheck* check = existing_check(window_of(data))) check->this_load_failed = true;
}

bool offline_page_is(const WindowState& window, core::OfflinePage state) {
  return window.core && window.core->recovery.offline == state;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowState& window = window_of(data);
  UpdateCheck* check = existing_check(window);
  if (check == nullptr) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      check->this_load_failed = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (offline_page_is(window, core::OfflinePage::shown)) {
        updates::page_shown(*check->checker, true);
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!check->this_load_failed && offline_page_is(window, core::OfflinePage::none)) {
        updates::page_shown(*check->checker, false);
      }
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

void delete_check(UpdateCheck* check) {
  if (check->timer != 0) g_source_remove(check->timer);
  delete check;  // the fetcher cancels what still runs; its answers find no checker
}

}  // namespace

void connect_update_check(AppState& app, const std::shared_ptr<WindowState>& window) {
  const ApplicationConfig& config = app.context.config;
  if (app.update_check_started || config.update_public_key.empty()) return;
  auto settings = updates::update_settings(config, updates::UpdateTarget::linux_package);
  if (!settings) return;
  app.update_check_started = true;

  window->update_check = std::shared_ptr<UpdateCheck>(new UpdateCheck, delete_check);
  UpdateCheck* check = window->update_check.get();
  check->fetcher = make_update_fetcher(config.product_name + "/" + config.version);
  check->state_file = profile_folder(app, window->view);
  if (!check->state_file.empty()) {
    check->state_file /= state_file_name;
    remove_unfinished_replacements(check->state_file);
  }
  check->checker = updates::make_update_checker(std::move(*settings), platform_for(*check));
  make_bar(*check, window);
  // After the offline page's handlers, which say whether the offline page is what committed.
  connect_window(window->view, "load-failed", load_failed, window);
  connect_window(window->view, "load-changed", load_changed, window);
}

}  // namespace shell::gtk

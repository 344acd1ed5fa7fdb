// Web profiles: web contexts with their data managers, and what every context carries (the
// local origin, the refusal scheme, the web-process guard, downloads).
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "backend.h"
#include "gobject_ref.h"
#include "core/window_core.h"
#include "guard_protocol.h"
#include "profile_files.h"
#include "shell/local_origin.h"
#include "shell/paths.h"

namespace shell::gtk {
namespace {

std::string text_of(const std::filesystem::path& path) { return path.string(); }

// Cookies and stored data are written readable by all (umask 022): the folder keeps other users
// out. Created 0700, and an existing folder, made by an earlier version, is tightened.
std::expected<void, Error> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (!error && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
  }
  struct stat status {};
  if (!error && stat(folder.c_str(), &status) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (!error && !S_ISDIR(status.st_mode)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    return std::unexpected(
        Error{"cannot create the web profile folder " + text_of(folder) + ": " + error.message()});
  }
  // A read-only folder, or one of another user's (after the app once ran with sudo), cannot keep
  // the profile; the engine would fail on every write, out of sight.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::unexpected(Error{"cannot write in the web profile folder " + text_of(folder) +
                                 ": " + std::strerror(errno)});
  }
  // A folder of another user's cannot be tightened, and that user can read it anyway: say so.
  if ((status.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "kringwijzer: the web profile folder %s stays readable by others: %s\n",
                 folder.c_str(), std::strerror(errno));
  }
  return {};
}

// The local content origin: app://localhost/<path>, answered from the built-in pages.
void answer_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view target = "/missing";
  if (uri.starts_with(local_origin)) {
    target = uri.substr(local_origin.size());
    if (target.empty()) target = "/";
    if (target.front() != '/') target = "/missing";  // another host: nothing is served there
  }
  LocalResponse answer;
  try {
    answer = local_origin_response(app->context.pages, target);
  } catch (...) {
    answer = LocalResponse{500, "Internal Server Error", "text/plain", {}};
  }
  const gsize size = answer.body.size();
  GBytes* bytes = g_bytes_new(answer.body.data(), size);
  const auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  const auto response =
      adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  const std::string reason(answer.reason);
  const std::string mime(answer.mime_type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Loads that the guard refused end here, as an error, so that nothing is committed.
void answer_refused_request(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
                                      "navigation refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void initialise_extensions(WebKitWebContext* context, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  const std::string folder = text_of(app->extension_folder);
  const std::string socket = text_of(app->guard.socket_path);
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", socket.c_str(), app->guard.token.c_str()));
}

// A download of one of our windows: its id in the window's core, which keeps the account of it
// (and outlives the window while the download still runs). WebKitGTK has no pause: a download
// runs until it finishes, fails or is cancelled.
struct DownloadTracker {
  std::weak_ptr<WindowState> window;
  std::shared_ptr<core::WindowCore> core;
  core::DownloadId id = 0;
  std::string url;
  std::optional<std::filesystem::path> destination;
  bool failed = false;  // "failed" came; "finished" still follows
};

core::DownloadId next_download_id() {
  static core::DownloadId next = 1;
  return next++;
}

// The download object goes: an end the engine never reported is an end all the same.
void delete_tracker(gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  core::download_ended(*tracker->core, tracker->id, core::DownloadOutcome::failed, std::nullopt);
  delete tracker;
}

bool call_download_hook(const std::shared_ptr<WindowState>& window, DownloadEvent& event) {
  if (!window || !window->on_download) return true;
  const auto app = window->app.lock();
  if (!app) return true;
  HookScope scope(*app);
  try {
    return window->on_download(Window(window), event);
  } catch (...) {
    return false;  // a hook that fails keeps nothing from being written anywhere unexpected
  }
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& tracker = *static_cast<DownloadTracker*>(data);
  const std::filesystem::path proposed = proposed_download_path(
      downloads_folder(), std::filesystem::temp_directory_path(), suggested ? suggested : "");
  DownloadEvent event = DownloadRequested{tracker.url, proposed};
  if (!call_download_hook(tracker.window.lock(), event)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto& requested = std::get<DownloadRequested>(event);
  const auto destination = settled_download_path(proposed, requested.destination);
  if (requested.destination_reserved)
    core::download_reserved(*tracker.core, tracker.id, destination);
  std::error_code error;
  std::filesystem::create_directories(destination.parent_path(), error);
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  tracker.destination = destination;
  if (error || uri == nullptr) {
    // The folder cannot be made (a link to a folder that is gone, say): the download fails, and
    // its notice names the file it was to become.
    if (uri != nullptr) webkit_download_set_destination(download, uri);
    g_free(uri);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The engine refuses an existing destination; this one is the hook's own empty file.
  if (requested.destination_reserved) webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& tracker = *static_cast<DownloadTracker*>(data);
  tracker.failed = true;
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  core::download_ended(*tracker.core, tracker.id,
                       cancelled ? core::DownloadOutcome::cancelled : core::DownloadOutcome::failed,
                       std::nullopt);
}

void download_finished(WebKitDownload* download, gpointer data) {
  auto& tracker = *static_cast<DownloadTracker*>(data);
  announce_download(download, !tracker.failed);
  core::download_ended(*tracker.core, tracker.id, core::DownloadOutcome::completed,
                       tracker.destination);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  auto window = window_for_view(*app, webkit_download_get_web_view(download));
  if (!window || !window->core) return;  // not started by one of our views: the engine's own
  auto* tracker = new DownloadTracker{window, window->core, next_download_id(), {}, {}, false};
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) tracker->url = uri;
  }
  core::download_started(*tracker->core, tracker->id, tracker->url, std::nullopt);
  // The download owns the tracker; its handlers go with it.
  g_object_set_data_full(G_OBJECT(download), "kw-download", tracker, delete_tracker);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), tracker);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), tracker);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), tracker);
}

void set_proxy(WebKitWebContext* context, const std::optional<std::string>& proxy) {
  if (!proxy) return;
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
}

// A web process checks its memory every 30 s and, above a share of the limit, drops
// what it can rebuild: caches from the conservative share (63 MiB here) on; from the strict
// share (96 MiB) also the pages kept for Back and Forward, and unused script memory. The
// engine's default limit is the machine's memory up to 3 GiB, which one site's pages never
// reach, so what they leave behind piled up over a walk through the site.
WebKitWebContext* new_context(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 192);  // MiB
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // The default (web browser) model keeps many more resources that no page shows any more, and
  // lets the disk cache grow to a browser's; one site's pages and pictures need far less.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

// Everything a context carries, whichever profile it serves.
void equip_context(AppState& app, WebKitWebContext* context) {
  if (app.sandbox) confine_web_processes(app, context);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initialise_extensions), &app);
  const std::string local(local_scheme);
  const std::string refused(guard::refused_scheme);
  webkit_web_context_register_uri_scheme(context, local.c_str(), answer_local_request, &app,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, refused.c_str(), answer_refused_request, &app,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &app);
  connect_notification_memory(app, context);
}

// A profile whose folders cannot be made or written is kept in memory for this run, said once;
// nothing of what is in the folders is changed.
std::expected<WebKitWebContext*, Error> persistent_context(AppState& app,
                                                           const std::filesystem::path& data,
                                                           const std::filesystem::path& cache) {
  for (const std::filesystem::path* folder : {&data, &cache}) {
    if (auto made = make_folder(*folder); !made) {
      std::fprintf(stderr, "kringwijzer: %s; this run keeps its web data in memory only\n",
                   made.error().message.c_str());
      const auto manager = adopt_ref(webkit_website_data_manager_new_ephemeral());
      WebKitWebContext* context = new_context(manager.get());
      equip_context(app, context);
      return context;
    }
  }
  const auto manager = adopt_ref(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = new_context(manager.get());
  // WebKitGTK keeps cookies in memory unless told where to store them; set at every start. A
  // damaged database would keep every cookie in memory from now on: it goes aside, said once,
  // and a new one is made.
  const std::filesystem::path cookie_file = data / "cookies.sqlite";
  if (const auto damage = damaged_database(cookie_file)) {
    const auto aside = keep_aside(cookie_file, std::time(nullptr));
    const std::string outcome = aside ? "kept as " + aside->filename().string() + "; a new one is made"
                                      : "left as it is";
    std::fprintf(stderr, "kringwijzer: the cookies in %s cannot be used (%s); %s\n",
                 cookie_file.c_str(), damage->c_str(), outcome.c_str());
  }
  const std::string cookies = text_of(cookie_file);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  equip_context(app, context);
  return context;
}

}  // namespace

std::expected<void, Error> set_up_default_profile(AppState& app) {
  const std::string& identifier = app.context.config.identifier;
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return std::unexpected(Error{"the application identifier is not a folder name"});
  }
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  auto context = persistent_context(app, data, cache);
  if (!context) return std::unexpected(context.error());
  app.default_profile = Profile{data, *context, std::nullopt, false, false};
  return {};
}

std::expected<WebKitWebContext*, Error> profile_for(AppState& app, bool ephemeral,
                                                    const std::optional<std::filesystem::path>& dir,
                                                    const std::optional<std::string>& proxy) {
  Profile* profile = nullptr;
  if (ephemeral) {
    // Each private window profile is kept in memory only; one per proxy.
    for (auto& own : app.own_profiles) {
      if (own.ephemeral && own.proxy == proxy) profile = &own;
    }
    if (profile == nullptr) {
      const auto manager = adopt_ref(webkit_website_data_manager_new_ephemeral());
      WebKitWebContext* context = new_context(manager.get());
      equip_context(app, context);
      set_proxy(context, proxy);
      app.own_profiles.push_back(Profile{{}, context, proxy, true, true});
      return context;
    }
    return profile->context;
  }
  if (!dir || *dir == app.default_profile.data_directory) {
    profile = &app.default_profile;
  } else {
    for (auto& own : app.own_profiles) {
      if (!own.ephemeral && own.data_directory == *dir) profile = &own;
    }
  }
  if (profile == nullptr) {
    const std::filesystem::path data = std::filesystem::absolute(*dir);
    auto context = persistent_context(app, data, data / "cache");
    if (!context) return std::unexpected(context.error());
    app.own_profiles.push_back(Profile{*dir, *context, std::nullopt, false, false});
    profile = &app.own_profiles.back();
  }
  // WebKitGTK 4.1 sets the proxy on a profile's data manager, for all its windows at once: the
  // first window fixes it, and a later one must not silently change it for the others.
  if (profile->fixed && profile->proxy != proxy) {
    return std::unexpected(
        Error{"proxyUrl differs from the proxy of the windows that share its data folder"});
  }
  if (!profile->fixed) {
    set_proxy(profile->context, proxy);
    profile->proxy = proxy;
    profile->fixed = true;
  }
  return profile->context;
}

}  // namespace shell::gtk

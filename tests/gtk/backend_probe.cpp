// Drives the GTK backend with hooks that report every call on standard output, one line each,
// so that engine_test.py can check what the real engine under Xvfb made of a test site.
//
//   backend_probe <scenario> [url=<start>] [allow=<prefix>]... [newwin=deny|allow|create|navigate]
//                 [label=<label>] [incognito=1] [data=<folder>] [minwidth=<n>] [maxwidth=<n>]
//                 [nodata=1] [stall=<text>] [asks=<script>] [pageasks=<script>]
//
// nodata=1 starts the web-process extension without its start-up data. stall=<text>: once the
// engine may go ahead with a navigation to an address containing <text>, the event loop waits
// for the web process's question about it and then blocks until that question's deadline has
// passed (a UI thread too busy to answer in time). asks=<script>: once the first page has loaded,
// the body of an async function run in a script world of the probe's own (where the page's
// calls are the engine's, unwrapped: a test-only way of asking that announces nothing); then
// pageasks=<script> in the page's own world; their results as ASKED probe|page <JSON>.
//
// Lines: NAV <label> <href> allow|refuse, NEWWIN <label> <href>, DLREQ <label> <url> <path>,
// DLEND <label> <url> <path|-> 1|0, PERM <label> <kind> <origin> (a web permission, refused),
// LOADED <label> <uri>, FAILED <label> <uri> <code>,
// TITLE <label> <title>, BRIDGE <label> <title> <JSON answers> (scenario "bridge": on each titled
// page, the outcome of every call in bridge_calls posted to the command bridge),
// WINDOWS <count of visible windows>, DIALOG <label> <kind> (a script dialog, declined: a
// beforeunload prompt leaves the page where it is), STALLED <how>, plus the scenario's own lines.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_context.h"
#include "backend.h"
#include "guard_protocol.h"
#include "shell/opener.h"

namespace {

struct Options {
  std::string scenario;
  std::string url;
  std::string label = "main";
  std::vector<std::string> allowed;
  std::string new_window = "deny";
  bool incognito = false;
  std::optional<std::string> data_directory;
  std::optional<double> min_width, max_width;
  bool no_extension_data = false;
  std::string stall;
  std::string asks;
  std::string page_asks;
};

Options options;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool allowed(std::string_view href) {
  for (const auto& prefix : options.allowed) {
    if (href.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<shell::AppHandle> api_app;

// The end of the handle checks: close "main" and use the handle that is left.
gboolean close_and_use_handles(gpointer) {
  auto window = api_app->get_webview_window("main");
  gtk_widget_destroy(GTK_WIDGET(window->state()->window));
  say(std::string("FOUND-AFTER-CLOSE ") + (api_app->get_webview_window("main") ? "yes" : "no"));
  auto done = window->navigate(*shell::Url::parse(options.url));
  say(std::string("NAVIGATE-AFTER-CLOSE ") + (done ? "ok" : std::string(done.error().describe())));
  auto last = api_app->get_webview_window("keeper");
  gtk_widget_destroy(GTK_WIDGET(last->state()->window));  // the last one: exit 0
  return G_SOURCE_REMOVE;
}

void run_asks(WebKitWebView* view, const char* world);

void asked(GObject* view, GAsyncResult* result, gpointer data) {
  const std::string world = data != nullptr ? static_cast<const char*>(data) : "page";
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say("ASKED " + world + " script-failed " + (error ? error->message : ""));
    g_clear_error(&error);
    return;
  }
  gchar* text = jsc_value_to_json(value, 0);
  say("ASKED " + world + " " + (text ? text : "null"));
  g_free(text);
  g_object_unref(value);
  if (data != nullptr) run_asks(WEBKIT_WEB_VIEW(view), nullptr);  // then in the page's world
}

void run_asks(WebKitWebView* view, const char* world) {
  const std::string& body = world != nullptr ? options.asks : options.page_asks;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr,
                                                 nullptr, asked, const_cast<char*>(world));
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* label = static_cast<std::string*>(data);
  const std::string uri = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  say("LOADED " + *label + " " + uri);
  static bool asks_run = false;
  if (!options.asks.empty() && !asks_run && *label == "main") {
    asks_run = true;
    run_asks(view, "probe");
  }
  if (api_app && *label == "main" && uri.ends_with("?from-thread")) {
    g_idle_add(close_and_use_handles, nullptr);
  }
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  say("FAILED " + *label + " " + (uri ? uri : "") + " " + std::to_string(error->code));
  return FALSE;
}

// Calls a page could make of the shell; the answers come back as JSON text.
constexpr const char* bridge_calls = R"(
  const calls = [
    '{"command": "window.set_title", "args": {"title": "x"}}',
    '{"command": "window.set_size", "args": {}}',
    '{"command": "event.listen", "args": {"event": "e"}}',
    '{"command": "path.resolve", "args": {}}',
    '{"command": "app.version"}',
    '{"command": "opener.open_url", "args": {"url": "https://example.org/"}}',
    '{"command": "own_command"}',
    '{"command"',
  ];
  const out = [];
  for (const call of calls) {
    try {
      out.push({ok: await window.webkit.messageHandlers.shell.postMessage(call)});
    } catch (e) {
      out.push({error: String(e.message)});
    }
  }
  return JSON.stringify(out);
)";

void bridge_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> prefix(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say(*prefix + " script-failed " + (error ? error->message : ""));
    g_clear_error(&error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  say(*prefix + " " + (text ? text : ""));
  g_free(text);
  g_object_unref(value);
}

void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  const std::string& label = *static_cast<std::string*>(data);
  say("TITLE " + label + " " + (title ? title : ""));
  if (options.scenario == "bridge" && title != nullptr && *title != '\0') {
    webkit_web_view_call_async_javascript_function(
        view, bridge_calls, -1, nullptr, nullptr, nullptr, nullptr, bridge_answered,
        new std::string("BRIDGE " + label + " " + title));
  }
}

gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  const char* kind = "other";
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = "alert"; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = "confirm"; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = "prompt"; break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = "beforeunload"; break;
  }
  say("DIALOG " + label + " " + kind);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT &&
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

shell::AppState* probe_app = nullptr;

// Blocks the event loop until a web process's question is waiting, then past its deadline.
void stall_until_a_question_expires() {
  std::vector<pollfd> clients;
  for (const auto& client : probe_app->guard.clients) clients.push_back({client->fd, POLLIN, 0});
  if (poll(clients.data(), clients.size(), 60000) <= 0) {
    say("STALLED no-question");
    return;
  }
  std::this_thread::sleep_for(shell::guard::answer_timeout + std::chrono::seconds(1));
  say("STALLED past-deadline");
}

// Runs after the backend's own handler, when it let the navigation go ahead.
gboolean stall_after_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || std::string_view(uri).find(options.stall) == std::string_view::npos) {
    return FALSE;
  }
  // The engine's answer goes out at once, from its own thread; the loop gets no chance to read
  // the question before the stall.
  webkit_policy_decision_use(decision);
  stall_until_a_question_expires();
  return TRUE;
}

void watch_loads(const shell::Window& window) {
  WebKitWebView* view = window.state()->view;
  if (view == nullptr) return;
  auto* label = new std::string(window.label());
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), label);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), label);
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), label);
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), label);
  if (!options.stall.empty()) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(stall_after_policy), nullptr);
  }
}

std::set<std::string> watched;

void watch_once(const shell::Window& window) {
  if (watched.insert(window.label()).second) watch_loads(window);
}

gboolean count_windows(gpointer data) {
  // New windows (a page's) are watched as soon as they appear in the registry.
  auto* app = static_cast<shell::AppState*>(data);
  std::vector<std::shared_ptr<shell::WindowState>> windows_now;
  {
    std::lock_guard lock(app->registry_mutex);
    for (const auto& [label, window] : app->windows) windows_now.push_back(window);
  }
  for (const auto& window : windows_now) {
    watch_once(shell::Window(window));
  }
  static int last = -1;
  int visible = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (gtk_widget_get_visible(widget) && gtk_widget_is_toplevel(widget) &&
        gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL) {
      ++visible;
    }
  }
  g_list_free(windows);
  if (visible != last) say("WINDOWS " + std::to_string(visible));
  last = visible;
  return G_SOURCE_CONTINUE;
}

shell::WindowDescription describe(const std::string& label, const std::string& url,
                                  const shell::AppHandle& app);

shell::NewWindowResponse new_window(const shell::AppHandle& app, const std::string& label,
                                    shell::Url url) {
  say("NEWWIN " + label + " " + std::string(url.href()));
  if (options.new_window == "allow") return shell::NewWindowAllow{};
  if (options.new_window == "create") {
    auto description = std::make_shared<shell::WindowDescription>(
        describe("created", std::string(url.href()), app));
    description->title = "created by the probe";
    return shell::NewWindowCreate{description};
  }
  if (options.new_window == "navigate") {
    // As the application does: load it into the asking window instead, from inside the signal.
    if (auto window = app.get_webview_window(label)) {
      auto done = window->navigate(url);
      say(std::string("FOLDED ") + (done ? "queued" : std::string(done.error().describe())));
    }
  }
  return shell::NewWindowDeny{};
}

shell::WindowDescription describe(const std::string& label, const std::string& url,
                                  const shell::AppHandle& app) {
  shell::WindowDescription d;
  d.label = label;
  if (url.starts_with("app:")) {
    d.url = shell::AppUrl{url.substr(std::string_view("app://localhost").size())};
  } else {
    d.url = shell::ExternalUrl{*shell::Url::parse(url)};
  }
  d.title = "Probe " + label;
  d.width = 640;
  d.height = 480;
  d.minWidth = options.min_width;
  d.maxWidth = options.max_width;
  d.incognito = options.incognito;
  if (options.data_directory) d.dataDirectory = *options.data_directory;
  d.on_navigation = [app, label](const shell::Url& target, const shell::NavigationCause&) {
    // The hook runs before the window's first request goes out: its loads are watched from the
    // start, also in a window that the engine created and loads (the timer may come too late).
    if (auto window = app.get_webview_window(label)) watch_once(*window);
    const bool allow = allowed(target.href());
    say("NAV " + label + " " + std::string(target.href()) + (allow ? " allow" : " refuse"));
    return allow;
  };
  d.on_new_window = [app, label](shell::Url target, const shell::WindowFeatures&,
                                 const shell::NavigationCause&) {
    return new_window(app, label, std::move(target));
  };
  d.on_download = [label](const shell::Window&, shell::DownloadEvent& event) {
    if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
      say("DLREQ " + label + " " + requested->url + " " + requested->destination.string());
    } else {
      const auto& finished = std::get<shell::DownloadFinished>(event);
      say("DLEND " + label + " " + finished.url + " " +
          (finished.path ? finished.path->string() : "-") + (finished.success ? " 1" : " 0"));
    }
    return true;
  };
  d.on_web_permission = [label](shell::WebPermissionKind kind, const shell::Url& origin) {
    say("PERM " + label + " " + std::string(shell::web_permission_name(kind)) + " " +
        origin.origin());
    return shell::WebPermissionAnswer::deny;
  };
  return d;
}

// The handle API: duplicate labels, navigate from another thread, handles after close.
std::expected<void, shell::Error> api_checks(shell::AppHandle& app) {
  auto main = app.create_window(describe("main", options.url, app));
  if (!main) return std::unexpected(main.error());
  watch_once(*main);
  auto again = app.create_window(describe("main", options.url, app));
  say(std::string("DUPLICATE ") + (again ? "created" : std::string(again.error().describe())));
  shell::WindowDescription hidden = describe("keeper", options.url, app);
  hidden.visible = false;
  auto keeper = app.create_window(std::move(hidden));
  say(std::string("KEEPER ") + (keeper ? "created" : std::string(keeper.error().describe())));
  // A navigate request from another thread is queued for the event loop.
  std::thread([app]() {
    auto window = app.get_webview_window("main");
    auto url = shell::Url::parse(options.url + "?from-thread");
    auto done = window ? window->navigate(std::move(*url))
                       : std::expected<void, shell::Error>(std::unexpected(shell::Error{"none"}));
    say(std::string("THREAD-NAVIGATE ") + (done ? "queued" : std::string(done.error().describe())));
  }).join();
  api_app = app;  // "main" is closed once it has loaded the address from the thread
  return {};
}

// Replaces the backend's start-up data for the web-process extension with data of another kind.
void withhold_extension_data(WebKitWebContext* context, gpointer) {
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string("none"));
}

std::expected<void, shell::Error> setup(shell::AppHandle& app) {
  g_timeout_add(20, count_windows, app.state().get());
  probe_app = app.state().get();
  if (options.no_extension_data) {
    g_signal_connect_after(app.state()->default_profile.context, "initialize-web-extensions",
                           G_CALLBACK(withhold_extension_data), nullptr);
  }
  if (options.scenario == "api") return api_checks(app);
  auto window = app.create_window(describe(options.label, options.url, app));
  if (!window) return std::unexpected(window.error());
  watch_once(*window);
  if (options.scenario == "fail-setup") return std::unexpected(shell::Error{"the probe says no"});
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  options.scenario = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto equals = argument.find('=');
    const std::string key = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    if (key == "url") options.url = value;
    if (key == "allow") options.allowed.push_back(value);
    if (key == "newwin") options.new_window = value;
    if (key == "label") options.label = value;
    if (key == "incognito") options.incognito = value == "1";
    if (key == "data") options.data_directory = value;
    if (key == "minwidth") options.min_width = std::stod(value);
    if (key == "maxwidth") options.max_width = std::stod(value);
    if (key == "nodata") options.no_extension_data = value == "1";
    if (key == "stall") options.stall = value;
    if (key == "asks") options.asks = value;
    if (key == "pageasks") options.page_asks = value;
  }
  shell::Builder builder;
  if (options.scenario == "bridge") builder.register_facility(shell::opener_facility());
  builder.setup(setup);
  shell::ApplicationContext context = build_application_context(builtin_pages());
  context.config.identifier = "nl.kringwijzer.probe";
  auto app = shell::build(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", std::string(app.error().describe()).c_str());
    return 101;
  }
  try {
    shell::run(std::move(*app));
  } catch (const shell::FatalFailure&) {
    return 101;
  }
}

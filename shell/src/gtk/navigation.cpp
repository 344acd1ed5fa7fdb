// The UI process's share of the navigation and new-window hooks. The web-process guard asks the
// navigation hook before each main-frame request goes out; here are the decisions before any load
// starts (links the web process reported as the main frame's), the second layer (redirect steps,
// which carry Sec-Fetch-Dest by the time the UI decides), the last backstop (the main frame's
// response), and the new-window requests.
#include <libsoup/soup.h>

#include "backend.h"
#include "guard_protocol.h"

namespace shell::gtk {
namespace {

std::optional<std::string_view> fetch_dest_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string uri_of(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// How a request for a new window came about: the user's gesture (a click, a key) makes it the
// shown page's, none a script's. The engine does not say which frame asked.
NavigationCause new_window_cause(WindowState& window, WebKitNavigationAction* action) {
  NavigationCause cause;
  cause.window = window.core;
  if (action == nullptr || webkit_navigation_action_is_user_gesture(action) == FALSE) return cause;
  cause.source = HandoverSource::main_frame_click;
  if (const auto page = shown_document(window.view)) cause.initiator = page->origin();
  return cause;
}

NewWindowResponse ask_new_window_hook(AppState& app, WindowState& window, std::string_view uri,
                                      WebKitNavigationAction* action) {
  auto url = Url::parse(new_window_target(uri));
  if (!url) return NewWindowDeny{};  // an address that does not parse opens nothing
  const NavigationCause cause = new_window_cause(window, action);
  if (!core::new_window_may_act(cause)) return NewWindowDeny{};
  if (!window.on_new_window) return NewWindowAllow{};
  HookScope scope(app);
  // The engine tells a page's requested geometry only once the window exists (ready-to-show).
  return window.on_new_window(std::move(*url), WindowFeatures{}, cause);
}

// Opens the window that a new-window answer asks for; nothing for deny. With `engine_loads` the
// engine loads the page's own request into it (the view returned from "create"); otherwise it
// loads `uri` like any window.
WebKitWebView* open_page_window(AppState& app, WindowState& opener, NewWindowResponse response,
                                std::string_view uri, bool engine_loads) {
  WindowDescription description;
  if (std::holds_alternative<NewWindowDeny>(response)) return nullptr;
  if (const auto* create = std::get_if<NewWindowCreate>(&response)) {
    if (!create->window) return nullptr;
    description = *create->window;
  } else {
    // A plain window of the view's own, under the opener's policy.
    do {
      description.label = opener.label + "-" + std::to_string(app.next_popup++);
    } while (find_window(app, description.label));
    description.on_navigation = opener.on_navigation;
    description.on_new_window = opener.on_new_window;
    description.on_download = opener.on_download;
    description.on_web_permission = opener.on_web_permission;
  }
  if (!engine_loads) {
    auto url = Url::parse(new_window_target(uri));
    if (!url) return nullptr;
    description.url = ExternalUrl{std::move(*url)};
  }
  const bool plain = std::holds_alternative<NewWindowAllow>(response);
  auto window = create_window(app, std::move(description), opener.view, engine_loads);
  if (!window) return nullptr;
  if (plain) window->state()->sized_by_page = true;
  return window->state()->view;
}

void take_pending(WindowState& window, std::string_view uri,
                  std::optional<NewWindowResponse>& out) {
  auto& pending = window.pending_new_windows;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->first == uri) {
      out = std::move(it->second);
      pending.erase(it);
      return;
    }
  }
}

gboolean decide_navigation(AppState& app, WindowState& window, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = uri_of(request);
  NavigationActionFacts facts;
  facts.is_redirect = webkit_navigation_action_is_redirect(action) != FALSE;
  facts.fetch_dest = fetch_dest_of(request);
  facts.approved = window.navigation.is_approved(uri);
  facts.link_clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  facts.mouse_button = webkit_navigation_action_get_mouse_button(action);
  facts.control_held = (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK) != 0;
  const HandoverSource clicked = window.navigation.take_main_frame_link(uri);
  facts.main_frame_link = clicked != HandoverSource::script;

  switch (route_navigation_action(facts)) {
    case ActionRoute::proceed:
      return FALSE;  // the engine's default: go ahead
    case ActionRoute::ask_hook:
      if (ask_navigation_hook(app, window, uri)) {
        window.navigation.approve(uri);
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case ActionRoute::ask_hook_before_load:
      if (ask_navigation_hook(app, window, uri, clicked)) {
        window.navigation.approve_at_policy(uri);
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case ActionRoute::new_window: {
      webkit_policy_decision_ignore(decision);
      NewWindowResponse response = ask_new_window_hook(app, window, uri, action);
      open_page_window(app, window, std::move(response), uri, false);
      return TRUE;
    }
  }
  return FALSE;
}

// target="_blank" links and forms. Going ahead makes the engine emit "create", which then
// carries out this answer instead of asking again.
gboolean decide_new_window(AppState& app, WindowState& window, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = uri_of(webkit_navigation_action_get_request(action));
  NewWindowResponse response = ask_new_window_hook(app, window, uri, action);
  if (std::holds_alternative<NewWindowDeny>(response)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  window.pending_new_windows.emplace_back(uri, std::move(response));
  webkit_policy_decision_use(decision);
  return TRUE;
}

// The last backstop: a main-frame document whose address the hook never allowed (the web-process
// guard did not ask) is not shown.
gboolean decide_response(AppState& app, WindowState& window, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const std::string uri = uri_of(webkit_response_policy_decision_get_request(response));
  if (window.navigation.is_approved(uri)) return FALSE;
  if (ask_navigation_hook(app, window, uri)) {
    window.navigation.approve(uri);
    return FALSE;  // the default shows it, or downloads what cannot be shown
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  if (!app || !window.open) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  try {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(*app, window, decision);
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        return decide_new_window(*app, window, decision);
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(*app, window, decision);
    }
  } catch (...) {
    // A hook that failed allows nothing.
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() and the views that NEW_WINDOW_ACTION let through. NULL opens nothing and gives
// the page null from window.open.
GtkWidget* create_requested(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  if (!app || !window.open) return nullptr;
  try {
    const std::string uri = uri_of(webkit_navigation_action_get_request(action));
    std::optional<NewWindowResponse> response;
    take_pending(window, uri, response);
    if (!response) response = ask_new_window_hook(*app, window, uri, action);
    WebKitWebView* view = open_page_window(*app, window, std::move(*response), uri, true);
    return view != nullptr ? GTK_WIDGET(view) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool on_main_thread(const AppState& app) { return std::this_thread::get_id() == app.main_thread; }

std::shared_ptr<WindowState> find_window(AppState& app, std::string_view label) {
  std::lock_guard lock(app.registry_mutex);
  const auto found = app.windows.find(label);
  if (found == app.windows.end() || !found->second->open) return nullptr;
  return found->second;
}

std::shared_ptr<WindowState> window_for_view(AppState& app, WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  std::lock_guard lock(app.registry_mutex);
  for (const auto& [label, window] : app.windows) {
    if (window->view == view) return window;
  }
  return nullptr;
}

// A view keeps its page id while its web process stays; the contexts here leave process swaps on
// cross-site navigation off (the 4.1 default), so the id the guard reports stays the view's.
std::shared_ptr<WindowState> window_for_page(AppState& app, std::uint64_t page_id) {
  std::lock_guard lock(app.registry_mutex);
  for (const auto& [label, window] : app.windows) {
    if (window->view != nullptr && webkit_web_view_get_page_id(window->view) == page_id) {
      return window;
    }
  }
  return nullptr;
}

bool ask_navigation_hook(AppState& app, WindowState& window, std::string_view uri,
                         HandoverSource source) {
  auto url = Url::parse(uri);
  if (!url) return false;  // a target that does not parse is not shown
  if (!window.on_navigation) return true;
  HookScope scope(app);
  try {
    NavigationCause cause;
    cause.source = source;
    cause.window = window.core;
    // A click's page is the one the view shows: the click was made in it.
    if (source != HandoverSource::script) {
      if (const auto page = shown_document(window.view)) cause.initiator = page->origin();
    }
    return window.on_navigation(*url, cause);
  } catch (...) {
    return false;
  }
}

namespace {

// The user's own buttons and keys on the view: what a reported click must follow.
gboolean user_input_seen(GtkWidget*, GdkEvent*, gpointer data) {
  window_of(data).navigation.user_input(NavigationMemory::Clock::now());
  return FALSE;  // the engine handles the event as ever
}

}  // namespace

void connect_view_signals(AppState&, const std::shared_ptr<WindowState>& window) {
  for (const char* signal :
       {"button-press-event", "button-release-event", "key-press-event", "touch-event"}) {
    connect_window(window->view, signal, user_input_seen, window);
  }
  connect_window(window->view, "decide-policy", decide_policy, window);
  connect_window(window->view, "create", create_requested, window);
}

}  // namespace shell::gtk

// The web view's events: navigations, new-window requests, the command bridge, the local origin,
// a page's close request, failed processes and external protocol launches.
#include <shlwapi.h>

#include "webview.h"

namespace shell::win32 {

// The rules mirror the SDK's enumerations; they must agree value for value.
static_assert(same_value(ProcessFailedKind::browser_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::render_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::render_process_unresponsive,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
static_assert(same_value(ProcessFailedKind::frame_render_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::utility_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::sandbox_helper_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::gpu_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::ppapi_plugin_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::ppapi_broker_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED));
static_assert(same_value(ProcessFailedKind::unknown_process_exited,
                         COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED));

namespace {

HRESULT navigation_starting(const std::weak_ptr<WindowState>& weak,
                            ICoreWebView2NavigationStartingEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  TaskString uri;
  UINT64 id = 0;
  (void)args->get_Uri(uri.put());
  (void)args->get_NavigationId(&id);
  const auto text = text_of(uri);
  view->navigation.started(id, text.value_or(std::string()));
  // The shell's own offline page, whatever address the runtime reports for it: not a page's
  // navigation, so not the site's rule's to judge.
  if (text && view->own_page.starting(id, *text)) return S_OK;
  const auto core = window_core(window);
  std::optional<Url> url;
  if (text) {
    if (auto parsed = Url::parse(*text)) url = std::move(*parsed);
  }
  // Another program's link: LaunchingExternalUriScheme decides (and cancels the launch); this
  // navigation must go on for that event to come. The runtime raises it only for a scheme with
  // a program: without one the navigation is the hook's, so that a click gets the notice.
  const bool program = url && core::leave_to_launch_event(*core, *url);
  if (text && view->launch_event && leave_to_launch(*text) && program) return S_OK;
  // A first request and each redirect step alike; frames raise FrameNavigationStarting instead,
  // which is not subscribed.
  BOOL user = FALSE;
  (void)args->get_IsUserInitiated(&user);
  NavigationCause cause;
  cause.window = core;
  if (text) cause.source = navigation_source(*text, user != FALSE, program);
  TaskString shown;
  if (cause.source == HandoverSource::main_frame_click &&
      SUCCEEDED(view->core->get_Source(shown.put()))) {
    if (const auto page = Url::parse(text_of(shown).value_or(std::string()))) {
      cause.initiator = page->origin();
    }
  }
  if (!text || !allow_navigation(window->description.on_navigation, *text, cause)) {
    (void)args->put_Cancel(TRUE);
    view->navigation.cancelled(id);
  } else {
    view->last_address = *text;  // loaded again when the browser process has to be replaced
  }
  return S_OK;
}

HRESULT navigation_completed(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2NavigationCompletedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;
  (void)args->get_IsSuccess(&success);
  (void)args->get_WebErrorStatus(&status);
  (void)args->get_NavigationId(&id);
  navigation_ended(window, *view, id, success != FALSE, static_cast<std::int32_t>(status));
  return S_OK;
}

// Runs the new-window hook on the event loop, after the runtime's event has returned; the
// deferral keeps the page's request open until the answer is given here.
void answer_new_window(const std::weak_ptr<WindowState>& weak,
                       const ComPtr<ICoreWebView2NewWindowRequestedEventArgs>& request,
                       const ComPtr<ICoreWebView2Deferral>& deferral, const std::string& uri,
                       const WindowFeatures& features, const NavigationCause& cause) {
  const auto finish = [&](bool handled) {
    if (handled) (void)request->put_Handled(TRUE);
    (void)deferral->Complete();
  };
  const auto window = weak.lock();
  if (open_web_view(window) == nullptr) return finish(true);
  NewWindowPlan plan;
  {
    EventScope scope;  // a navigate request of the hook waits until the request is answered
    plan = plan_new_window(window->description.on_new_window, uri, features, cause);
  }
  switch (plan.action) {
    case NewWindowAction::deny:
      return finish(true);
    case NewWindowAction::allow:
      return finish(false);
    case NewWindowAction::create:
      break;
  }
  const auto app = window->app.lock();
  if (!app) return finish(true);
  WindowDescription description = *plan.window;
  {
    std::lock_guard lock(app->windows_mutex);
    if (description.label.empty() || app->windows.contains(description.label)) return finish(true);
  }
  // The new window's web view comes from the opener's environment, as the runtime requires, and
  // takes the request over: it sets the NewWindow once its page scripts are in place.
  auto taken = std::make_shared<bool>(false);
  const ComPtr<ICoreWebView2Environment> environment = window->web_view->environment;
  const EnvironmentRequest environment_request = window->web_view->request;
  auto opened = open_window(AppHandle(app), std::move(description),
                            [&, taken](WindowState& created) -> std::expected<void, Error> {
                              created.web_view = std::make_shared<WebView>();
                              created.web_view->request = environment_request;
                              created.web_view->opened_by_page = true;
                              created.web_view->new_window_request = request;
                              created.web_view->new_window_deferral = deferral;
                              *taken = true;
                              (void)post_to_loop([weak_created = created.self, environment] {
                                if (auto alive = weak_created.lock())
                                  create_controller(*alive, environment);
                              });
                              return {};
                            });
  if (!opened && !*taken) finish(true);
}

HRESULT new_window_requested(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2NewWindowRequestedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  if (open_web_view(window) == nullptr) {
    (void)args->put_Handled(TRUE);
    return S_OK;
  }
  TaskString uri;
  (void)args->get_Uri(uri.put());
  const auto text = text_of(uri);
  if (!text || !Url::parse(requested_window_uri(*text))) {
    (void)args->put_Handled(TRUE);  // refused without asking the hook: nothing opens
    return S_OK;
  }
  RawWindowFeatures raw;
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL flag = FALSE;
    if (SUCCEEDED(features->get_HasPosition(&flag))) raw.has_position = flag != FALSE;
    if (SUCCEEDED(features->get_HasSize(&flag))) raw.has_size = flag != FALSE;
    (void)features->get_Left(&raw.left);
    (void)features->get_Top(&raw.top);
    (void)features->get_Width(&raw.width);
    (void)features->get_Height(&raw.height);
    if (SUCCEEDED(features->get_ShouldDisplayMenuBar(&flag))) raw.menu_bar = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayStatus(&flag))) raw.status = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayToolbar(&flag))) raw.toolbar = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayScrollBars(&flag))) raw.scroll_bars = flag != FALSE;
  }
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    (void)args->put_Handled(TRUE);
    return S_OK;
  }
  // The user's gesture makes it the shown page's request; none, a page's own popup. The runtime
  // has no popup blocker of its own: IsUserInitiated is there for the host to block them.
  NavigationCause cause;
  cause.window = window_core(window);
  BOOL user = FALSE;
  TaskString shown;
  if (SUCCEEDED(args->get_IsUserInitiated(&user)) && user != FALSE) {
    cause.source = HandoverSource::main_frame_click;
    if (SUCCEEDED(window->web_view->core->get_Source(shown.put()))) {
      if (const auto page = Url::parse(text_of(shown).value_or(std::string()))) {
        cause.initiator = page->origin();
      }
    }
  }
  auto request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
  const bool posted = post_to_loop(
      [weak, request, deferral, uri = *text, requested = window_features(raw), cause] {
        answer_new_window(weak, request, deferral, uri, requested, cause);
      });
  if (!posted) {
    (void)args->put_Handled(TRUE);
    (void)deferral->Complete();
  }
  return S_OK;
}

// The command bridge. A page posts its call with chrome.webview.postMessage, as a JSON text or as
// the object itself; the reply comes back as a web message. The runtime raises this event only
// for the top-level document (a frame's messages reach only the frame's own event, which is not
// subscribed), and Source is that document's address: the caller is judged by its own origin.
HRESULT web_message_received(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2WebMessageReceivedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app) return S_OK;
  TaskString source;
  TaskString message;
  (void)args->get_Source(source.put());
  std::optional<std::string> text;
  if (SUCCEEDED(args->TryGetWebMessageAsString(message.put()))) {
    text = text_of(message);
  } else if (SUCCEEDED(args->get_WebMessageAsJson(message.put()))) {
    text = text_of(message);  // an object: its JSON text is the call
  }
  const std::string reply =
      bridge_reply(text ? std::optional<std::string_view>(*text) : std::nullopt,
                   text_of(source).value_or(std::string()), window->label, app->context.permissions,
                   app->facilities);
  if (const auto wide = to_utf16(reply)) (void)view->core->PostWebMessageAsJson(wide->c_str());
  return S_OK;
}

HRESULT web_resource_requested(const std::weak_ptr<WindowState>& weak,
                               ICoreWebView2WebResourceRequestedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app || !view->environment) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  TaskString uri;
  (void)request->get_Uri(uri.put());
  const LocalReply reply = local_reply(app->context.pages, text_of(uri).value_or(std::string()));
  if (reply.body.size() > UINT_MAX) return S_OK;
  // SHCreateMemStream copies the bytes.
  auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
      reply.body.empty() ? nullptr : reinterpret_cast<const BYTE*>(reply.body.data()),
      static_cast<UINT>(reply.body.size())));
  const auto reason = to_utf16(reply.reason);
  const auto headers = to_utf16(reply.headers);
  if (!stream || !reason || !headers) return S_OK;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(view->environment->CreateWebResourceResponse(
          stream.get(), reply.status, reason->c_str(), headers->c_str(), response.put()))) {
    (void)args->put_Response(response.get());
  }
  return S_OK;
}

// A page's window.close(). The runtime raises it for the first document of any web view, the
// main window's included; only a window that a page opened closes on it (the shell's rule).
HRESULT window_close_requested(const std::weak_ptr<WindowState>& weak) {
  (void)post_to_loop([weak] {
    const auto window = weak.lock();
    if (!window || !window->web_view ||
        !shell::page_may_close_window(window->web_view->opened_by_page,
                                      window->description.closable)) {
      return;
    }
    if (const HWND hwnd = window->hwnd.load()) DestroyWindow(hwnd);
  });
  return S_OK;
}

HRESULT process_failed(const std::weak_ptr<WindowState>& weak,
                       ICoreWebView2ProcessFailedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  const RecoveryDecision decision =
      process_failed_decision(view->recovery, static_cast<std::int32_t>(kind));
  if (decision.action == RecoveryAction::none) return S_OK;
  // Closing a controller or loading inside the runtime's own event is not supported.
  (void)post_to_loop([weak, decision, failed = std::weak_ptr<WebView>(window->web_view)] {
    const auto alive = weak.lock();
    WebView* current = open_web_view(alive);
    if (current == nullptr || alive->web_view != failed.lock()) return;  // already replaced
    const std::string address =
        current->last_address.empty() ? start_address(*alive) : current->last_address;
    carry_out_recovery(alive, decision, address);
  });
  return S_OK;
}

// An external protocol launch, from the page or a frame: the runtime's own prompt never shows.
// Every address goes to the navigation hook (refused in the window), with how it came about:
// the user's click in the top document (its origin is the launch's), in a frame of another
// origin, or no click. The hook hands it over, asks or says that nothing opens.
HRESULT launching_external_uri_scheme(const std::weak_ptr<WindowState>& weak,
                                      ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  EventScope scope;
  (void)args->put_Cancel(TRUE);
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  TaskString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  const auto text = text_of(uri);
  if (!text) return S_OK;
  NavigationCause cause;
  cause.window = window_core(window);
  BOOL user = FALSE;
  TaskString origin;
  TaskString source;
  if (SUCCEEDED(args->get_IsUserInitiated(&user)) && user != FALSE &&
      SUCCEEDED(args->get_InitiatingOrigin(origin.put())) &&
      SUCCEEDED(view->core->get_Source(source.put()))) {
    cause.source = launch_source(text_of(origin).value_or(std::string()),
                                 text_of(source).value_or(std::string()), cause.initiator);
  }
  (void)allow_navigation(window->description.on_navigation, *text, cause);  // cancelled all the same
  return S_OK;
}

}  // namespace

HRESULT subscribe_events(const std::shared_ptr<WindowState>& window, WebView& view) {
  const std::weak_ptr<WindowState> weak = window;
  const ComPtr<ICoreWebView2>& core = view.core;
  HRESULT result = subscribe(
      view, core, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return navigation_starting(weak, args);
          }));
  if (FAILED(result)) return result;  // without it nothing may load
  (void)subscribe(view, core, &ICoreWebView2::add_NavigationCompleted,
                  &ICoreWebView2::remove_NavigationCompleted,
                  make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                      IID_ICoreWebView2NavigationCompletedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                        return navigation_completed(weak, args);
                      }));
  result = subscribe(view, core, &ICoreWebView2::add_NewWindowRequested,
                     &ICoreWebView2::remove_NewWindowRequested,
                     make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                         IID_ICoreWebView2NewWindowRequestedEventHandler,
                         [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                           return new_window_requested(weak, args);
                         }));
  if (FAILED(result)) return result;  // else windows would open unasked
  result = subscribe_permission_events(window, view);
  if (FAILED(result)) return result;  // else the runtime would prompt for any origin
  subscribe_fullscreen_event(window, view);
  (void)subscribe(view, core, &ICoreWebView2::add_WebMessageReceived,
                  &ICoreWebView2::remove_WebMessageReceived,
                  make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                      IID_ICoreWebView2WebMessageReceivedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                        return web_message_received(weak, args);
                      }));
  (void)subscribe(view, core, &ICoreWebView2::add_WindowCloseRequested,
                  &ICoreWebView2::remove_WindowCloseRequested,
                  make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                      IID_ICoreWebView2WindowCloseRequestedEventHandler,
                      [weak](ICoreWebView2*, IUnknown*) { return window_close_requested(weak); }));
  (void)subscribe(view, core, &ICoreWebView2::add_ProcessFailed,
                  &ICoreWebView2::remove_ProcessFailed,
                  make_handler<ICoreWebView2ProcessFailedEventHandler>(
                      IID_ICoreWebView2ProcessFailedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                        return process_failed(weak, args);
                      }));
  if (const auto filter = to_utf16(local_origin_filter)) {
    if (SUCCEEDED(core->AddWebResourceRequestedFilter(filter->c_str(),
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
      (void)subscribe(view, core, &ICoreWebView2::add_WebResourceRequested,
                      &ICoreWebView2::remove_WebResourceRequested,
                      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                          IID_ICoreWebView2WebResourceRequestedEventHandler,
                          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                            return web_resource_requested(weak, args);
                          }));
    }
  }
  // Older runtimes than ICoreWebView2_4 download with their defaults only.
  if (auto core4 = core.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    (void)subscribe(view, core4, &ICoreWebView2_4::add_DownloadStarting,
                    &ICoreWebView2_4::remove_DownloadStarting,
                    make_handler<ICoreWebView2DownloadStartingEventHandler>(
                        IID_ICoreWebView2DownloadStartingEventHandler,
                        [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                          return download_starting(weak, args);
                        }));
  }
  // Older runtimes than ICoreWebView2_18 launch external protocols only after their own prompt.
  if (auto core18 = core.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    view.launch_event = SUCCEEDED(subscribe(
        view, core18, &ICoreWebView2_18::add_LaunchingExternalUriScheme,
        &ICoreWebView2_18::remove_LaunchingExternalUriScheme,
        make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              return launching_external_uri_scheme(weak, args);
            })));
  }
  return S_OK;
}

}  // namespace shell::win32

// The environment, controller, settings and web view of the stand-in, and the loader's exports.
// What the runtime does on its own (a Navigate raising NavigationStarting, ContentLoading and
// NavigationCompleted; a cancelled navigation completing as OPERATION_CANCELED) is done here.
#include <shlobj.h>

#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <utility>

#include "args.h"
#include "events.h"
#include "menu.h"
#include "standin.h"

namespace standin {
namespace {

// The same version stands in the default user agent of `Settings`; the two should change together.
constexpr const wchar_t* browser_version = L"144.0.3719.77";
// The answer to calls on a closed web view or a destroyed frame, and to an environment asked for
// while the folder is still held.
const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// After a browser process's exit, as the reading "browser-exit" plays it.
struct BrowserExit {
  ULONGLONG folder_held_until = 0;     // environments on the folder are refused until then
  bool fail_next_controller = false;   // the next controller's creation fails once
};
// One state for the whole process: `raise_process_failed` writes it, `environment_refusal` reads
// the time, and `CreateCoreWebView2Controller` uses up the flag.
BrowserExit& browser_exit() {
  static auto* state = new BrowserExit();
  return *state;
}

// How long the old browser process keeps the user data folder after its exit ("folder-held").
constexpr ULONGLONG folder_held_ms = 1500;

std::wstring base64_of(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring out;
  std::size_t i = 0;
  // Three bytes become four digits of six bits each: "Man" gives TWFu. The bound is written as i +
  // 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char matter for bytes above 0x7f: as a negative char such a byte would
    // set all the higher bits and spoil the digits of its neighbours.
    const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += static_cast<wchar_t>(digits[(value >> shift) & 63]);
  }
  // One or two bytes may be left over. The missing bits count as zero and the missing digits
  // become padding: "M" gives TQ== and "Ma" gives TWE=. With nothing left, or an empty input,
  // neither branch is taken.
  if (i + 1 == bytes.size()) {
    const unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    out += static_cast<wchar_t>(digits[(value >> 18) & 63]);
    out += static_cast<wchar_t>(digits[(value >> 12) & 63]);
    out += L"==";
  } else if (i + 2 == bytes.size()) {
    const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += static_cast<wchar_t>(digits[(value >> 18) & 63]);
    out += static_cast<wchar_t>(digits[(value >> 12) & 63]);
    out += static_cast<wchar_t>(digits[(value >> 6) & 63]);
    out += L'=';
  }
  return out;
}

// The address NavigateToString's navigation reports, as the reading "navigate-to-string" plays
// it: about:blank (the page's origin), or a data: URI of the page (reports from the field).
std::wstring navigate_to_string_address(const std::wstring& html) {
  if (reading("navigate-to-string") == "data-uri") {
    return L"data:text/html;charset=utf-8;base64," + base64_of(utf8(html));
  }
  return L"about:blank";
}

// Calls each handler of `event` with (sender, args). All are held meanwhile, as a handler may
// remove itself or another; one removed before its turn is not called.
template <typename Handler, typename Sender, typename Args>
void raise(Registrations& event, Sender* sender, Args* args) {
  log_line("raise", event.event);
  // The copy fixes who may be called: a handler added while the event is being raised waits for
  // the next one. The extra reference on each keeps the pointers usable even when the application
  // drops its own during an earlier handler.
  const std::vector<Handler*> handlers = handlers_of<Handler>(event);
  for (Handler* handler : handlers) handler->AddRef();
  for (Handler* handler : handlers) {
    bool registered = false;
    // The live list is asked again before each call, by pointer and not by token, because an
    // earlier handler may have removed this one.
    for (const auto& entry : event.handlers) registered = registered || entry.second == handler;
    if (registered) handler_returned(event.event, handler->Invoke(sender, args));
  }
  for (Handler* handler : handlers) handler->Release();
}

class Settings final : public Object<Stub_ICoreWebView2Settings2> {
 public:
  Settings()
      : Object("ICoreWebView2Settings", {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2}) {}

// Writes one boolean setting: getter, setter and the field behind them. Any nonzero BOOL is stored
// as true, while the log shows the number as it was passed. Neither method asks whether the web
// view is closed, so a settings object the application kept goes on answering.
#define STANDIN_FLAG(Name, initial)                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {        \
    enter("get_" #Name);                                              \
    return out_bool(Name##_, value);                                  \
  }                                                                   \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {         \
    enter("put_" #Name, std::to_string(value));                       \
    Name##_ = value != FALSE;                                         \
    return S_OK;                                                      \
  }                                                                   \
  bool Name##_ = initial;
  // The runtime's documented defaults.
  STANDIN_FLAG(IsScriptEnabled, true)
  STANDIN_FLAG(IsWebMessageEnabled, true)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled, true)
  STANDIN_FLAG(IsStatusBarEnabled, true)
  STANDIN_FLAG(AreDevToolsEnabled, true)
  STANDIN_FLAG(AreDefaultContextMenusEnabled, true)
  STANDIN_FLAG(AreHostObjectsAllowed, true)
  STANDIN_FLAG(IsZoomControlEnabled, true)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled, true)
#undef STANDIN_FLAG
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    enter("get_UserAgent");
    return out_string(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    enter("put_UserAgent", quote(value));
    // A null agent is stored as the empty string, because a wstring must not be built from a null
    // pointer.
    user_agent_ = value == nullptr ? L"" : value;
    return S_OK;
  }

 private:
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/144.0.3719.77";
};

// A filter of AddWebResourceRequestedFilter: '*' stands for any characters, '?' for one.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Both strings are eaten from the front, and a match needs both to end together. "a*c" against
  // "abc": the a matches, the star first tries to stand for nothing ("c" against "bc" fails), then
  // for the b, and "c" matches "c". The comparison is case-sensitive.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    // The bound includes the full length, so a star can take all the rest or nothing: "a*" matches
    // "a" as well as "abc". Every further star multiplies the tries, which is fine for the short
    // filters of an application.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty() || (pattern.front() != L'?' && pattern.front() != text.front())) return false;
  return wildcard_match(pattern.substr(1), text.substr(1));
}

// An event of an object whose class says whether it still takes handlers (`refuses_events`).
#define STANDIN_EVENT_OF(Owner, Name, Handler)                                               \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token)      \
      override {                                                                             \
    enter("add_" #Name);                                                                     \
    if (refuses_events()) return invalid_state;                                              \
    return add_handler(Name##_event, handler, token);                                        \
  }                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {           \
    enter("remove_" #Name, std::to_string(token.value));                                     \
    return remove_handler(Name##_event, token);                                              \
  }                                                                                          \
  Event Name##_event{Owner "::" #Name};
// For the web view's own events. Each use makes the add and remove methods and a public NAME_event
// list, which the raising functions pass to `raise`. Only adding is refused once the object is
// closed; removing still works, so that an application can unregister while it tears down.
#define STANDIN_EVENT(Name, Handler) STANDIN_EVENT_OF("ICoreWebView2", Name, Handler)

// An iframe of the page, as FrameCreated hands it over.
class Frame final : public Object<Stub_ICoreWebView2Frame3> {
 public:
  explicit Frame(std::wstring given_name)
      : Object("ICoreWebView2Frame",
               {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3}),
        name(std::move(given_name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    enter("get_Name");
    return out_string(name, value);
  }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* value) override {
    enter("IsDestroyed");
    return out_bool(destroyed, value);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    enter("PostWebMessageAsJson", quote(json));
    // There is no page behind the frame: a message posted to it goes no further than the log, and
    // only the answer depends on whether the frame still exists.
    return destroyed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    enter("PostWebMessageAsString", quote(text));
    return destroyed ? invalid_state : S_OK;
  }
  STANDIN_EVENT_OF("ICoreWebView2Frame", NameChanged, ICoreWebView2FrameNameChangedEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", Destroyed, ICoreWebView2FrameDestroyedEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", NavigationStarting,
                   ICoreWebView2FrameNavigationStartingEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", ContentLoading,
                   ICoreWebView2FrameContentLoadingEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", NavigationCompleted,
                   ICoreWebView2FrameNavigationCompletedEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", DOMContentLoaded,
                   ICoreWebView2FrameDOMContentLoadedEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", WebMessageReceived,
                   ICoreWebView2FrameWebMessageReceivedEventHandler)
  STANDIN_EVENT_OF("ICoreWebView2Frame", PermissionRequested,
                   ICoreWebView2FramePermissionRequestedEventHandler)
  bool refuses_events() const { return destroyed; }

  std::wstring name;
  // Set by `raise_frame_destroyed`. From then on new handlers and posted messages are refused,
  // while the name, IsDestroyed and the removal of handlers go on working.
  bool destroyed = false;
};

class FrameCreatedArgs final : public Object<Stub_ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Frame* given_frame)
      : Object("ICoreWebView2FrameCreatedEventArgs", {&IID_ICoreWebView2FrameCreatedEventArgs}),
        frame(given_frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** value) override {
    enter("get_Frame");
    // Each call gives the application one more reference to the same frame. A new frame starts
    // with none, so an application that wants to use it after FrameCreated must fetch it here and
    // keep the reference.
    return frame->hand_out(value);
  }
  Frame* frame;
};

struct Script {
  std::wstring id;
  std::wstring source;
};

// The web view's interfaces, ICoreWebView2 to ICoreWebView2_19, or to an older runtime's newest.
std::vector<const IID*> web_view_interfaces() {
  std::vector<const IID*> all = {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
      &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
      &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
      &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
      &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19};
  if (const auto newest = newest_web_view_interface();
      newest && *newest >= 1 && static_cast<std::size_t>(*newest) < all.size()) {
    all.resize(static_cast<std::size_t>(*newest));
  }
  return all;
}

class WebView final : public Object<Stub_ICoreWebView2_19> {
 public:
  WebView() : Object("ICoreWebView2", web_view_interfaces()) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    enter("get_Settings");
    if (closed) return invalid_state;
    return settings->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    enter("get_Source");
    return out_string(source, value);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    enter("Navigate", quote(uri));
    if (closed) return invalid_state;
    if (uri == nullptr) return E_INVALIDARG;
    post([this, target = std::wstring(uri)] { navigate(target, NavigationOptions{}, 0); });
    return S_OK;
  }
  // The page's renderer may drop what it can rebuild while the level is LOW; it is meant for a
  // web view that is not shown.
  HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* value) override {
    enter("get_MemoryUsageTargetLevel");
    if (closed) return invalid_state;
    if (value == nullptr) return E_POINTER;
    *value = memory_level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) override {
    enter("put_MemoryUsageTargetLevel",
          value == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "LOW" : "NORMAL");
    if (closed) return invalid_state;
    memory_level = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    enter("NavigateToString", quote(html));
    if (closed) return invalid_state;
    if (html == nullptr) return E_INVALIDARG;
    post([this, address = navigate_to_string_address(html), page = std::wstring(html)] {
      navigate(address, NavigationOptions{}, 0, page);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    enter("Reload");
    if (closed) return invalid_state;
    post([this] { reload(false); });
    return S_OK;
  }

  // The document shown loads again. A NavigateToString document reports what the reading
  // "offline-reload" says, and stays that document.
  void reload(bool user) {
    NavigationOptions options;
    options.user = user;
    if (!string_page) return navigate(source, options, 0);
    const std::string reported = reading("offline-reload");
    std::wstring address = source;
    if (reported == "about-blank") address = L"about:blank";
    if (reported == "data-uri") {
      address = L"data:text/html;charset=utf-8;base64," + base64_of(utf8(*string_page));
    }
    navigate(address, options, 0, *string_page);
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    enter("Stop");
    return closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
      override {
    enter("AddScriptToExecuteOnDocumentCreated", quote(script));
    if (closed) return invalid_state;
    if (script == nullptr) return E_INVALIDARG;
    const std::wstring id = std::to_wstring(scripts.size() + 1);
    scripts.push_back(Script{id, script});
    if (handler != nullptr) {
      handler->AddRef();
      post([handler, id] {
        log_line("complete", "AddScriptToExecuteOnDocumentCreated id=" + utf8(id));
        handler_returned("AddScriptToExecuteOnDocumentCreated", handler->Invoke(S_OK, id.c_str()));
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    enter("RemoveScriptToExecuteOnDocumentCreated", quote(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler)
      override {
    enter("ExecuteScript", quote(script));
    if (closed) return invalid_state;
    if (handler != nullptr) {
      handler->AddRef();
      post([handler] {
        handler_returned("ExecuteScript", handler->Invoke(S_OK, L"null"));
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    enter("PostWebMessageAsJson", quote(json));
    return closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    enter("PostWebMessageAsString", quote(text));
    return closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    enter("AddWebResourceRequestedFilter", quote(uri) + " " + std::to_string(context));
    if (closed) return invalid_state;
    if (uri == nullptr) return E_INVALIDARG;
    filters.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    enter("get_ContainsFullScreenElement");
    return out_bool(contains_fullscreen, value);
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    enter("RemoveWebResourceRequestedFilter", quote(uri) + " " + std::to_string(context));
    return S_OK;
  }

  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  STANDIN_EVENT(ContainsFullScreenElementChanged,
                ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
  STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  bool refuses_events() const { return closed; }

  // A navigation of the main frame: NavigationStarting; cancelled, it completes as
  // OPERATION_CANCELED; else it loads (ContentLoading, NavigationCompleted) unless held.
  // `page`: the HTML of a NavigateToString document (or its reload).
  void navigate(const std::wstring& uri, NavigationOptions options, UINT64 id,
                std::optional<std::wstring> page = std::nullopt) {
    if (closed) return;
    hung = false;  // a new document gets a renderer that responds
    if (id == 0) id = next_navigation++;
    loading_page = std::make_pair(id, std::move(page));
    auto* args = new NavigationStartingArgs(uri, options.user, options.redirect, id);
    {
      Lend lend(args->tracked());
      raise<ICoreWebView2NavigationStartingEventHandler>(NavigationStarting_event, this, args);
    }
    log_line("result", "NavigationStarting id=" + std::to_string(id) + " uri=" + quote(utf8(uri)) +
                           (args->cancel ? " cancelled" : " going on"));
    if (args->cancel) {
      held.reset();
      return complete(id, uri, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    if (options.hold) {
      held = std::make_pair(id, uri);
      return;
    }
    if (!options.failure && network_down() && uri.rfind(L"http", 0) == 0) {
      options.failure = COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED;
    }
    complete(id, uri, options.failure);
  }

  void complete(UINT64 id, const std::wstring& uri,
                std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure) {
    if (closed) return;
    if (!failure) {
      source = uri;
      string_page.reset();
      if (loading_page && loading_page->first == id) string_page = loading_page->second;
      auto* loading = new ContentLoadingArgs(id);
      Lend lend(loading->tracked());
      raise<ICoreWebView2ContentLoadingEventHandler>(ContentLoading_event, this, loading);
    }
    auto* args = new NavigationCompletedArgs(id, !failure, failure.value_or(
                                                               COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
    Lend lend(args->tracked());
    raise<ICoreWebView2NavigationCompletedEventHandler>(NavigationCompleted_event, this, args);
    log_line("result", "NavigationCompleted id=" + std::to_string(id) + " uri=" +
                           quote(utf8(uri)) +
                           (failure ? " failed status=" + status_name(*failure) : " success"));
  }

  bool filtered(const std::wstring& uri) const {
    // Without a filter nothing matches: the application gets no WebResourceRequested until it has
    // added one.
    for (const std::wstring& filter : filters) {
      if (wildcard_match(filter, uri)) return true;
    }
    return false;
  }

  Settings* settings = new Settings();
  int newest_version = static_cast<int>(web_view_interfaces().size());  // ICoreWebView2_N
  bool closed = false;
  std::wstring source = L"about:blank";
  // The HTML of the NavigateToString document shown, and of the navigation started last.
  std::optional<std::wstring> string_page;
  std::optional<std::pair<UINT64, std::optional<std::wstring>>> loading_page;
  UINT64 next_navigation = 1;
  std::optional<std::pair<UINT64, std::wstring>> held;
  std::vector<Script> scripts;
  std::vector<std::wstring> filters;
  std::vector<Frame*> frames;
  bool contains_fullscreen = false;
  bool hung = false;  // the page's renderer does not respond
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_level = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
};

class Environment;

class Controller final : public Object<Stub_ICoreWebView2Controller4> {
 public:
  Controller(Environment* given_environment, HWND given_parent)
      : Object("ICoreWebView2Controller",
               {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        environment(given_environment), parent(given_parent) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    enter("get_IsVisible");
    return out_bool(visible, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    enter("put_IsVisible", std::to_string(value));
    // The closed check comes first, so showing a closed web view is refused without the memory
    // check. For an open one the order of the application's calls is tested: it has to set the
    // level back to NORMAL before it shows the web view. Hiding is not checked.
    if (web_view->closed) return invalid_state;
    if (value != FALSE && web_view->memory_level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW) {
      fail("the web view is shown while its memory target is still LOW");
    }
    visible = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    enter("get_Bounds");
    if (value == nullptr) return E_POINTER;
    *value = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    enter("put_Bounds", std::to_string(value.left) + " " + std::to_string(value.top) + " " +
                            std::to_string(value.right) + " " + std::to_string(value.bottom));
    // After Close the changes of bounds and visibility are refused, while the getters go on giving
    // the last values.
    if (web_view->closed) return invalid_state;
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    enter("MoveFocus", std::to_string(reason));
    return web_view->closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    enter("get_ParentWindow");
    if (value == nullptr) return E_POINTER;
    *value = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    enter("NotifyParentWindowPositionChanged");
    return web_view->closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    enter("Close");
    // Closing twice is allowed and succeeds. Nothing is destroyed: the flag alone makes later
    // calls fail, drops queued navigations and hides the view from the scenario's steps through
    // `current_web_view`.
    if (web_view->closed) return S_OK;
    web_view->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    enter("get_CoreWebView2");
    // After Close no new reference to the web view can be had from here; those the application
    // already holds stay valid objects that refuse their work.
    if (web_view->closed) return invalid_state;
    return web_view->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
    enter("get_DefaultBackgroundColor");
    if (value == nullptr) return E_POINTER;
    *value = background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    enter("put_DefaultBackgroundColor", std::to_string(value.A) + " " + std::to_string(value.R) +
                                            " " + std::to_string(value.G) + " " +
                                            std::to_string(value.B));
    background = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
    enter("get_AllowExternalDrop");
    return out_bool(allow_drop, value);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    enter("put_AllowExternalDrop", std::to_string(value));
    allow_drop = value != FALSE;
    return S_OK;
  }

  // Not counted as a reference. It serves `raise_process_failed`, which marks the environment
  // behind a web view as dead.
  Environment* environment;
  HWND parent;
  WebView* web_view = new WebView();
  bool visible = true;
  bool allow_drop = true;
  RECT bounds{};
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
};

std::vector<Controller*>& controllers() {
  // Holds every controller ever made, in order, closed ones too. The last one decides which web
  // view a scenario acts on, the first one which window counts as the application's.
  static auto* list = new std::vector<Controller*>();
  return *list;
}

// The web view a scenario acts on: the newest controller's, while it is open.
WebView* current_web_view() {
  if (controllers().empty()) return nullptr;
  // Only the newest controller is looked at: once that one is closed the answer is null, even if
  // an older one is still open.
  WebView* view = controllers().back()->web_view;
  return view->closed ? nullptr : view;
}

void log_window(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  RECT frame{};
  GetWindowRect(window, &frame);
  MONITORINFO monitor{};
  // Windows reads the structure's version from its size and refuses the call without it.
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  // The outer frame is compared with the whole monitor, not with the work area, so a maximised
  // window that leaves the taskbar visible does not count as covering it.
  const bool covers = EqualRect(&frame, &monitor.rcMonitor) != FALSE;
  // WS_CAPTION consists of two bits, one of them the plain border. The log line compares with the
  // full mask, so a window with only a border is shown as having no caption.
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  log_line("window", "client=" + std::to_string(client.right - client.left) + "x" +
                         std::to_string(client.bottom - client.top) +
                         " dpi=" + std::to_string(GetDpiForWindow(window)) +
                         " caption=" + std::to_string((style & WS_CAPTION) == WS_CAPTION) +
                         " covers-monitor=" + std::to_string(covers));
}

class Environment final : public Object<Stub_ICoreWebView2Environment> {
 public:
  Environment() : Object("ICoreWebView2Environment", {&IID_ICoreWebView2Environment}) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(parent));
    enter("CreateCoreWebView2Controller", text);
    // Wrong arguments are answered at once and the handler is never called. Past these checks the
    // call returns S_OK, and the outcome, good or bad, reaches the handler exactly once from the
    // queue; each of the three paths releases the reference taken here.
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    handler->AddRef();
    // An environment whose browser process has exited stays dead: every later creation on it
    // fails, and the application has to make a new environment.
    if (browser_exited) {
      post([handler] {
        log_line("complete", "CreateCoreWebView2Controller failed: the browser process has exited");
        handler_returned("CreateCoreWebView2Controller",
                         handler->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr));
        handler->Release();
      });
      return S_OK;
    }
    // The exchange reads the flag and clears it in one step, so one creation fails and the next
    // succeeds. The dead environment is handled before this point, so a useless call on it does
    // not use up the failure meant for the new one.
    if (std::exchange(browser_exit().fail_next_controller, false)) {
      post([handler] {
        log_line("complete", "CreateCoreWebView2Controller failed: the first creation after the "
                             "browser process's exit");
        handler_returned("CreateCoreWebView2Controller", handler->Invoke(E_FAIL, nullptr));
        handler->Release();
      });
      return S_OK;
    }
    post([this, handler, parent] {
      auto* controller = new Controller(this, parent);
      // Listed before the handler runs, so the window and the new web view can already be found
      // while the application is inside its completion handler.
      controllers().push_back(controller);
      log_window(parent);
      // The capture shield, read in the process as the controller comes.
      log_line("window", "display " + display_affinity_text(parent));
      log_line("complete", "CreateCoreWebView2Controller");
      {
        // The controller is lent, not given: its count is still 0, and a handler that wants to
        // keep it must add a reference. Later calls without one are reported as calls on a
        // released object.
        Lend lend(controller->tracked());
        handler_returned("CreateCoreWebView2Controller", handler->Invoke(S_OK, controller));
      }
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** value)
      override {
    enter("CreateWebResourceResponse",
          std::to_string(status) + " " + quote(reason) + " " + quote(headers));
    // Missing reason and headers become empty strings. The content is not read here but in
    // `report_response`, once the application's answer counts.
    auto* response = new WebResourceResponse(content, status, reason == nullptr ? L"" : reason,
                                             headers == nullptr ? L"" : headers);
    return response->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    enter("get_BrowserVersionString");
    return out_string(browser_version, value);
  }

  bool browser_exited = false;
};

// The options object is the application's; the runtime reads it while it creates the environment.
std::string describe_options(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) return "options=null";
  std::string text;
  // Calls one getter through a member pointer and adds its value to the text, or the error in its
  // place. The strings come from the application and the caller has to free them; `value` starts
  // as null, so freeing is harmless when a getter failed without setting it.
  const auto read = [&](const char* name, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    const HRESULT result = (options->*get)(&value);
    text += std::string(" ") + name + "=" + (SUCCEEDED(result) ? quote(value) : hresult_text(result));
    CoTaskMemFree(value);
  };
  read("arguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  read("language", &ICoreWebView2EnvironmentOptions::get_Language);
  read("target", &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  return text;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  // The path has to be freed even when the call fails, so the free stands outside the condition.
  // On failure the result is an empty string.
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

void write_downloaded_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fail("cannot write the downloaded file " + quote(utf8(path)));
    return;
  }
  static constexpr char body[] = "stand-in download\n";
  DWORD written = 0;
  // One less than the array, to leave out the terminating zero: 18 bytes are written, the number
  // `end_download` reports as received. A change of the text needs a change there.
  WriteFile(file, body, sizeof body - 1, &written, nullptr);
  CloseHandle(file);
}

std::string read_all(IStream* stream) {
  std::string bytes;
  // A missing stream counts as an empty body. Otherwise the stream is read from where it stands,
  // 4096 bytes at a time, until a read fails or gives nothing. A short last read that answers
  // S_FALSE still counts as success, so its bytes are not lost.
  if (stream == nullptr) return bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Two digits for each byte, the high half first: "A" followed by a newline gives 410a. A body
  // with zeros or line breaks so stays on one log line.
  for (const char c : bytes) {
    text += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    text += digits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// Downloads in progress that wait for `end_held_download`, oldest first.
std::deque<DownloadOperation*>& held_downloads() {
  static auto* held = new std::deque<DownloadOperation*>();
  return *held;
}

// The end of a download. The runtime keeps the data in a file of its own until the download
// completes, and only then puts it at ResultFilePath, over whatever is there: an interrupted
// download leaves that path as it was.
void raise_state_changed(DownloadOperation* operation) {
  Lend lend(operation->tracked());
  raise<ICoreWebView2StateChangedEventHandler>(operation->state_changed, operation,
                                                static_cast<IUnknown*>(nullptr));
}

void end_download(DownloadOperation* operation, COREWEBVIEW2_DOWNLOAD_STATE state,
                  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
    write_downloaded_file(operation->result_path);
    operation->bytes = 18;
  }
  operation->state = state;
  operation->interrupt_reason = reason;
  operation->can_resume = false;
  raise_state_changed(operation);
}

void report_download(DownloadStartingArgs* args, bool hold, std::function<void()> done) {
  DownloadOperation* operation = args->operation;
  if (args->cancel) {
    log_line("result", "DownloadStarting uri=" + quote(utf8(operation->uri)) + " cancelled");
    if (done) post(std::move(done));
    return;
  }
  operation->result_path = args->result_path;
  log_line("result", "DownloadStarting uri=" + quote(utf8(operation->uri)) +
                         " path=" + quote(utf8(operation->result_path)));
  if (hold) {
    held_downloads().push_back(operation);  // objects are never freed: no reference needed
    if (done) post(std::move(done));
    return;
  }
  post([operation, done = std::move(done)]() mutable {
    end_download(operation, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
    if (done) post(std::move(done));
  });
}

void report_new_window(NewWindowRequestedArgs* args) {
  // NewWindow, once set, decides; Handled is read only without it (REF put_NewWindow). Without
  // Handled some runtimes open a window of their own as well (#1231).
  const char* outcome = args->new_window ? (args->handled ? "a window of the application"
                                                          : "a window of the application, and "
                                                            "the runtime may open its own too")
                        : args->handled  ? "handled"
                                         : "the runtime opens a window of its own";
  log_line("result", "NewWindowRequested uri=" + quote(utf8(args->uri)) + " " + outcome);
}

void report_response(WebResourceRequestedArgs* args) {
  WebResourceResponse* response = args->response;
  if (response == nullptr) {
    log_line("result", "WebResourceRequested uri=" + quote(utf8(args->request->uri)) +
                           " no response: the network is asked");
    return;
  }
  const std::string body = read_all(response->content);
  if (response->content != nullptr) {
    // Reading is done, so the stream's reference is given back. The pointer is cleared with it:
    // should the same response be reported again, the stream is not released twice and the body is
    // empty.
    response->content->Release();
    response->content = nullptr;
  }
  log_line("result", "WebResourceRequested uri=" + quote(utf8(args->request->uri)) +
                         " status=" + std::to_string(response->status) +
                         " reason=" + quote(utf8(response->reason)) +
                         " headers=" + quote(utf8(response->headers)) +
                         " length=" + std::to_string(body.size()) + " body=" + hex(body));
}

}  // namespace

std::string status_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  // A status without an entry in `statuses` is written as its number, so the log still tells it
  // apart.
  for (const Named& entry : statuses) {
    if (entry.value == status) return entry.name;
  }
  return std::to_string(status);
}

// ---- The args' methods that need more than a value ---------------------------------------------

HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* value) {
  enter("TryGetWebMessageAsString");
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  // Only a posted string has a string form: its JSON is a quoted string.
  if (json.size() < 2 || json.front() != L'"' || json.back() != L'"') return E_INVALIDARG;
  std::wstring text;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    wchar_t c = json[i];
    // A backslash counts as an escape only when another character stands between it and the
    // closing quote; otherwise it is kept as it is.
    if (c == L'\\' && i + 2 < json.size()) {
      const wchar_t next = json[++i];
      switch (next) {
        case L'n': c = L'\n'; break;
        case L't': c = L'\t'; break;
        case L'r': c = L'\r'; break;
        case L'b': c = L'\b'; break;
        case L'f': c = L'\f'; break;
        case L'u':
          if (i + 4 < json.size()) {
            c = static_cast<wchar_t>(std::wcstoul(json.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
          }
          break;
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: c = next;
      }
    }
    text += c;
  }
  return out_string(text, value);
}

HRESULT HttpHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  enter("GetHeader", quote(name));
  // Header names are compared without regard to case and the first match wins. A null name matches
  // nothing and ends as not found.
  for (const auto& [key, text] : headers) {
    if (name != nullptr && _wcsicmp(key.c_str(), name) == 0) return out_string(text, value);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}
HRESULT HttpHeaders::Contains(LPCWSTR name, BOOL* value) {
  enter("Contains", quote(name));
  bool found = false;
  for (const auto& header : headers)
    found = found || (name != nullptr && _wcsicmp(header.first.c_str(), name) == 0);
  return out_bool(found, value);
}
HRESULT HttpHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  enter("SetHeader", quote(name) + " " + quote(value));
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  headers.emplace_back(name, value);
  return S_OK;
}
HRESULT HttpHeaders::RemoveHeader(LPCWSTR name) {
  enter("RemoveHeader", quote(name));
  // Takes out every header of that name, whatever its case, and succeeds also when there was none.
  std::erase_if(headers, [&](const auto& header) {
    return name != nullptr && _wcsicmp(header.first.c_str(), name) == 0;
  });
  return S_OK;
}

HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** value) {
  enter("get_Response");
  if (value == nullptr) return E_POINTER;
  // No response yet is not an error: the call succeeds with a null pointer. Otherwise the
  // application gets a reference of its own.
  if (response == nullptr) {
    *value = nullptr;
    return S_OK;
  }
  return response->hand_out(value);
}

// A later call replaces the response and null takes it away again, which sends the request to the
// network. No reference is taken: objects are never freed, so the pointer stays valid until
// `report_response` reads it.
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* value) {
  enter("put_Response");
  // Every response object comes from this environment's CreateWebResourceResponse.
  response = static_cast<WebResourceResponse*>(value);
  return S_OK;
}

// ---- What a scenario makes happen ------------------------------------------------------------

bool page_navigation(const std::wstring& uri, NavigationOptions options) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  UINT64 id = 0;
  // A redirect goes on under the id of the held navigation. Without a held one the id stays 0 and
  // `navigate` gives a new one.
  if (options.redirect && view->held) id = view->held->first;
  view->navigate(uri, options, id);
  return true;
}

bool complete_held_navigation(std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure) {
  WebView* view = current_web_view();
  if (view == nullptr || !view->held) return false;
  // A copy, not a reference into `held`: the handlers raised by `complete` may change that field
  // while the address is still in use.
  const auto [id, uri] = *view->held;
  view->complete(id, uri, failure);
  // A failure may be followed by the success of the same navigation.
  if (!failure) view->held.reset();
  return true;
}

bool raise_new_window(const std::wstring& uri, bool user, std::function<void()> done) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  // Deferred, the answer counts once the deferral is completed.
  auto* holder = new NewWindowRequestedArgs*(nullptr);
  // The args need this function when they are built, and the function needs the args. The holder,
  // a pointer filled in afterwards, breaks the circle; it is allocated because the function may
  // run long after this one has returned.
  auto finish = [holder, done] {
    report_new_window(*holder);
    if (done) done();
  };
  auto* args = new NewWindowRequestedArgs(uri, user, finish);
  *holder = args;
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2NewWindowRequestedEventHandler>(view->NewWindowRequested_event, view, args);
  }
  // Without a deferral the answer is reported from the queue, after the handlers have returned.
  // With one, nothing is posted here: the function passed to the args reports it.
  if (args->deferral == nullptr) post(finish);
  return true;
}

bool raise_download(const std::wstring& uri, const std::wstring& proposed_path, bool hold,
                    std::function<void()> done) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  std::wstring path = proposed_path;
  // The 11 is the length of the placeholder. Only its first occurrence is replaced, by the real
  // folder of the user who runs the test.
  if (const auto at = path.find(L"%DOWNLOADS%"); at != std::wstring::npos)
    path.replace(at, 11, known_folder(FOLDERID_Downloads));
  auto* operation = new DownloadOperation(uri, path);
  auto* holder = new DownloadStartingArgs*(nullptr);
  auto* args = new DownloadStartingArgs(
      operation, [holder, hold, done] { report_download(*holder, hold, done); });
  *holder = args;
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2DownloadStartingEventHandler>(view->DownloadStarting_event, view, args);
  }
  // Called directly and not posted, as the handlers are done; `report_download` itself puts the
  // completion in the queue.
  if (args->deferral == nullptr) report_download(args, hold, done);
  return true;
}

bool end_held_download(COREWEBVIEW2_DOWNLOAD_STATE state,
                       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  auto& held = held_downloads();
  if (held.empty()) return false;
  DownloadOperation* operation = held.front();
  held.pop_front();
  end_download(operation, state, reason);
  return true;
}

namespace {

// The oldest held download in progress (`stopped` false) or stopped (true), or null.
DownloadOperation* oldest_held(bool stopped) {
  for (DownloadOperation* operation : held_downloads()) {
    const bool interrupted = operation->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ||
                             operation->interrupt_reason != COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    if (interrupted == stopped) return operation;
  }
  return nullptr;
}

bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH;
}

}  // namespace

bool interrupt_held_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, bool resumable) {
  DownloadOperation* operation = oldest_held(false);
  if (operation == nullptr) return false;
  const bool pause = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED;
  operation->interrupt_reason = reason;
  if (pause || resumes_by_itself(reason)) {
    operation->can_resume = reading("download-can-resume") == "true";
    // An interruption the runtime resumes by itself may never be reported: it starts over.
    if (!pause && reading("download-auto-resume") == "silent") {
      operation->bytes = 0;
      log_line("result", "download interrupted " + std::to_string(reason) +
                             " not raised: it starts over by itself");
      return true;
    }
  } else {
    operation->can_resume = resumable;
  }
  operation->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  log_line("result", "download interrupted " + std::to_string(reason) +
                         " can_resume=" + std::to_string(operation->can_resume));
  raise_state_changed(operation);
  return true;
}

bool resume_held_download() {
  DownloadOperation* operation = oldest_held(true);
  if (operation == nullptr) return false;
  const bool reported = operation->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  operation->state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  operation->interrupt_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  operation->can_resume = false;
  log_line("result", "download resumed");
  if (reported) raise_state_changed(operation);
  return true;
}

bool raise_web_message(const std::wstring& source, const std::wstring& json) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  // The message is given in its JSON form, so a string posted by the page has to come with its
  // quotes: that is how `TryGetWebMessageAsString` tells it from an object or a number.
  auto* args = new WebMessageReceivedArgs(source, json);
  Lend lend(args->tracked());
  raise<ICoreWebView2WebMessageReceivedEventHandler>(view->WebMessageReceived_event, view, args);
  return true;
}

bool raise_resource_request(const std::wstring& uri, std::function<void()> done) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  if (!view->filtered(uri)) {
    // The runtime raises the event only for addresses that match a filter.
    log_line("result", "WebResourceRequested uri=" + quote(utf8(uri)) + " matches no filter");
    // Not being raised is a valid outcome and not an error: the step reports success, and `done`
    // lets the scenario go on.
    if (done) post(std::move(done));
    return true;
  }
  auto* request = new WebResourceRequest(uri);
  auto* holder = new WebResourceRequestedArgs*(nullptr);
  auto* args = new WebResourceRequestedArgs(request, [holder, done] {
    report_response(*holder);
    if (done) done();
  });
  *holder = args;
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2WebResourceRequestedEventHandler>(view->WebResourceRequested_event, view,
                                                         args);
  }
  // Without a deferral the answer is final when the handlers return and is read at once. With one,
  // the function given to the args does the same work later, so `done` runs on one of the two
  // paths only.
  if (args->deferral == nullptr) {
    report_response(args);
    if (done) post(std::move(done));
  }
  return true;
}

bool raise_frame_created(const std::wstring& name) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  auto* frame = new Frame(name);
  // Listed before the event, so the frame steps can find it. The frame itself is not lent here: an
  // application that wants it has to call get_Frame.
  view->frames.push_back(frame);
  auto* args = new FrameCreatedArgs(frame);
  Lend lend(args->tracked());
  raise<ICoreWebView2FrameCreatedEventHandler>(view->FrameCreated_event, view, args);
  return true;
}

bool raise_frame_web_message(const std::wstring& source, const std::wstring& json) {
  WebView* view = current_web_view();
  if (view == nullptr || view->frames.empty()) return false;
  Frame* frame = view->frames.back();
  auto* args = new WebMessageReceivedArgs(source, json);
  // Two loans: the frame is the sender and the message the args, and a handler may use both
  // without holding a reference of its own.
  Lend lend_frame(frame->tracked());
  Lend lend(args->tracked());
  raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(frame->WebMessageReceived_event, frame,
                                                          args);
  return true;
}

bool raise_frame_destroyed() {
  WebView* view = current_web_view();
  if (view == nullptr || view->frames.empty()) return false;
  Frame* frame = view->frames.back();
  // Taken out of the list and marked before the event, so the handler already sees IsDestroyed as
  // TRUE and no later step picks this frame. The next newest frame becomes the one that steps act
  // on.
  view->frames.pop_back();
  frame->destroyed = true;
  Lend lend(frame->tracked());
  raise<ICoreWebView2FrameDestroyedEventHandler>(frame->Destroyed_event, frame,
                                                 static_cast<IUnknown*>(nullptr));
  return true;
}

bool raise_window_close_requested() {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  // The sender is not lent: calls on the web view from the handler are accepted only while the
  // application holds a reference to it.
  raise<ICoreWebView2WindowCloseRequestedEventHandler>(view->WindowCloseRequested_event, view,
                                                       static_cast<IUnknown*>(nullptr));
  return true;
}

namespace {

// Whether the system has a program for the address's scheme: HKCR\<scheme> marked "URL Protocol".
bool registered_with_the_system(const std::wstring& uri) {
  const std::size_t colon = uri.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  HKEY protocol = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, uri.substr(0, colon).c_str(), 0, KEY_READ, &protocol) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool marked =
      RegQueryValueExW(protocol, L"URL Protocol", nullptr, nullptr, nullptr, nullptr) ==
      ERROR_SUCCESS;
  RegCloseKey(protocol);
  return marked;
}

}  // namespace

bool raise_launching_external_uri_scheme(const std::wstring& uri, const std::wstring& origin,
                                         bool user, std::function<void()> done) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  // The reading "external-uri-launch": the event for any scheme, or only for one registered with
  // the system. Without a program the address is no launch but a navigation the runtime tries:
  // the web view's, when it comes from the shown page's origin (else its frame's, not raised
  // here); it goes nowhere.
  if (reading("external-uri-launch") == "registered-only" && !registered_with_the_system(uri)) {
    log_line("result", "LaunchingExternalUriScheme uri=" + quote(utf8(uri)) +
                           " not raised: no program is registered for its scheme");
    const auto origin_of_address = [](const std::wstring& address) {
      const std::size_t scheme_end = address.find(L"://");
      if (scheme_end == std::wstring::npos) return address;
      return address.substr(0, address.find(L'/', scheme_end + 3));
    };
    if (origin_of_address(view->source) == origin_of_address(origin)) {
      const UINT64 id = view->next_navigation++;
      auto* starting = new NavigationStartingArgs(uri, user, false, id);
      {
        Lend lend(starting->tracked());
        raise<ICoreWebView2NavigationStartingEventHandler>(view->NavigationStarting_event, view,
                                                           starting);
      }
      log_line("result", "NavigationStarting id=" + std::to_string(id) + " uri=" +
                             quote(utf8(uri)) + (starting->cancel ? " cancelled" : " going on"));
      view->complete(id, uri,
                     starting->cancel ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                                      : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    }
    post(done);
    return true;
  }
  // The reading "external-uri-navigation": the launch alone, or inside a navigation of its own
  // (NavigationStarting first, NavigationCompleted after, whatever the launch's Cancel).
  // A frame's own launch is a navigation of the frame (FrameNavigationStarting), not of the
  // web view: only a launch from the shown page's origin comes inside the web view's navigation.
  const auto origin_of = [](const std::wstring& address) {
    const std::size_t scheme_end = address.find(L"://");
    if (scheme_end == std::wstring::npos) return address;
    return address.substr(0, address.find(L'/', scheme_end + 3));
  };
  const bool around = reading("external-uri-navigation") == "around" &&
                      origin_of(view->source) == origin_of(origin);
  UINT64 id = 0;
  if (around) {
    id = view->next_navigation++;
    auto* starting = new NavigationStartingArgs(uri, user, false, id);
    {
      Lend lend(starting->tracked());
      raise<ICoreWebView2NavigationStartingEventHandler>(view->NavigationStarting_event, view,
                                                         starting);
    }
    log_line("result", "NavigationStarting id=" + std::to_string(id) + " uri=" +
                           quote(utf8(uri)) + (starting->cancel ? " cancelled" : " going on"));
    if (starting->cancel) {
      // A navigation cancelled before the launch: the program is not started, nor asked for.
      log_line("result", "LaunchingExternalUriScheme uri=" + quote(utf8(uri)) +
                             " not raised: its navigation was cancelled");
      view->complete(id, uri, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      post(done);
      return true;
    }
  }
  auto* holder = new LaunchingExternalUriSchemeArgs*(nullptr);
  auto finish = [holder, done, around, id, view, uri] {
    // Not cancelled, the runtime asks the user whether to open the scheme's program.
    log_line("result", "LaunchingExternalUriScheme uri=" + quote(utf8((*holder)->uri)) +
                           ((*holder)->cancel ? " cancelled" : " the runtime asks the user"));
    if (around) view->complete(id, uri, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    if (done) done();
  };
  auto* args = new LaunchingExternalUriSchemeArgs(uri, origin, user, finish);
  *holder = args;
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        view->LaunchingExternalUriScheme_event, view, args);
  }
  if (args->deferral == nullptr) post(finish);
  return true;
}

bool raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view is closed for good, and its environment can make no other.
    view->closed = true;
    // The last controller is the right one, since `current_web_view` took the web view from it.
    // Both flags are set before the event is raised, so a handler that tries to go on with the old
    // objects is already refused.
    controllers().back()->environment->browser_exited = true;
    const std::string sequence = reading("browser-exit");
    if (sequence == "folder-held") browser_exit().folder_held_until = GetTickCount64() + folder_held_ms;
    // Assigned and not only set, so an exit under another reading clears a failure left over from
    // an earlier one.
    browser_exit().fail_next_controller = sequence == "first-creation-fails";
  }
  auto* args = new ProcessFailedArgs(kind);
  Lend lend(args->tracked());
  raise<ICoreWebView2ProcessFailedEventHandler>(view->ProcessFailed_event, view, args);
  return true;
}

namespace {

// The runtime reports a hung renderer again every few seconds while it lasts.
constexpr UINT hang_report_interval_ms = 2000;

void report_hang(WebView* view) {
  // This is where the chain of reports ends: a closed web view, or a navigation that cleared
  // `hung`, lets the last timer run out without setting a new one.
  if (view->closed || !view->hung) return;
  auto* args = new ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2ProcessFailedEventHandler>(view->ProcessFailed_event, view, args);
  }
  // The next timer is set only after the handlers have returned, so the time a handler takes is
  // added to the interval.
  post_after(hang_report_interval_ms, [view] { report_hang(view); });
}

}  // namespace

bool raise_reload() {
  WebView* view = current_web_view();
  if (view == nullptr || view->closed) return false;
  log_line("result", "reload of " + quote(utf8(view->source)));
  view->reload(true);
  return true;
}

bool raise_hang() {
  WebView* view = current_web_view();
  // A web view that already hangs is refused, as its reports are still going on. The first report
  // comes at once, the next ones by timer.
  if (view == nullptr || view->hung) return false;
  view->hung = true;
  report_hang(view);
  return true;
}

namespace {

// The origin of a request's Uri ("https://kringwijzer.nl" of "https://kringwijzer.nl/nieuws").
std::wstring origin_of(const std::wstring& uri) {
  // An address without "://", such as about:blank, is returned whole. A port stays part of the
  // origin, so two ports of one host keep separate answers.
  const auto scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return uri;
  return uri.substr(0, uri.find(L'/', scheme + 3));
}

using KeptStates = std::map<std::pair<int, std::wstring>, COREWEBVIEW2_PERMISSION_STATE>;

// The user data folder the application's environment was created on.
std::wstring& profile_folder() {
  // Empty until `log_environment_creation` is given a folder. While it is empty the permissions
  // are kept in memory only.
  static auto* folder = new std::wstring();
  return *folder;
}

// Where the profile keeps the states, so that a later run on the same profile has them: lines
// "KIND STATE ORIGIN".
std::filesystem::path kept_file() {
  return std::filesystem::path(profile_folder()) / L"standin-permissions";
}

// The states the profile keeps, by kind and origin: a state set with SavesInProfile TRUE, as the
// runtime keeps it for the profile. What it raises later is the reading "permission-kept".
KeptStates& kept_in_profile() {
  // The file is read once, at the first use, so the profile folder has to be known before that; a
  // folder set later is not read.
  static auto* kept = [] {
    auto* states = new KeptStates();
    if (profile_folder().empty()) return states;
    std::ifstream in(kept_file());
    int kind = 0;
    int state = 0;
    std::string origin;
    while (in >> kind >> state >> origin) {
      (*states)[{kind, utf16(origin)}] = static_cast<COREWEBVIEW2_PERMISSION_STATE>(state);
    }
    return states;
  }();
  return *kept;
}

void keep_in_profile(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& origin,
                     COREWEBVIEW2_PERMISSION_STATE state) {
  // The map has one entry for each kind and origin, so a new answer replaces the old one. It is
  // changed before the file is written, as the whole file is rewritten from it every time.
  kept_in_profile()[{kind, origin}] = state;
  if (profile_folder().empty()) return;
  // With an error code the call does not throw, and a folder that already exists is no error.
  std::error_code error;
  std::filesystem::create_directories(profile_folder(), error);
  std::ofstream out(kept_file(), std::ios::trunc);
  for (const auto& [key, value] : kept_in_profile()) {
    out << key.first << ' ' << value << ' ' << utf8(key.second) << '\n';
  }
}

// What the runtime does with the answer: a state set is final (and kept in the profile unless
// SavesInProfile was set FALSE); DEFAULT is the runtime's own prompt, which it does not have for
// notifications (such a request stays ungranted).
void report_permission(PermissionRequestedArgs* args, bool from_frame) {
  // Kept under the origin and not the full address, so an answer given on one page counts for
  // every page of the site. DEFAULT is not kept: it means that nobody has decided.
  if (args->state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT && args->saves_in_profile) {
    keep_in_profile(args->kind, origin_of(args->uri), args->state);
  }
  std::string outcome;
  if (args->state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
    outcome = "no prompt";
  } else if (args->kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
    outcome = "no prompt: the runtime has none for notifications";
  } else {
    outcome = "the runtime prompts the user";
  }
  log_line("result", std::string(from_frame ? "frame " : "") + "PermissionRequested kind=" +
                         name_of(permission_kinds, args->kind) + " uri=" + quote(utf8(args->uri)) +
                         " state=" + name_of(permission_states, args->state) +
                         " handled=" + std::to_string(args->handled) +
                         " saves-in-profile=" + std::to_string(args->saves_in_profile) + ": " +
                         outcome);
}

}  // namespace

bool raise_permission_requested(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri,
                                bool user, COREWEBVIEW2_PERMISSION_STATE kept, bool from_frame,
                                std::function<void()> done) {
  WebView* view = current_web_view();
  // A request from a frame needs a frame to come from; without one nothing is raised and the step
  // fails.
  if (view == nullptr || (from_frame && view->frames.empty())) return false;
  // A state given by the scenario wins. Only without one is the profile asked, by kind and origin.
  if (kept == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
    if (const auto found = kept_in_profile().find({kind, origin_of(uri)});
        found != kept_in_profile().end()) {
      kept = found->second;
    }
  }
  // What the runtime raises after an answer the profile kept: the reading "permission-kept".
  if (kept != COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
    const std::string after = reading("permission-kept");
    if (after == "deny-silent" && kept == COREWEBVIEW2_PERMISSION_STATE_DENY) {
      log_line("result", std::string(from_frame ? "frame " : "") +
                             "PermissionRequested kind=" + name_of(permission_kinds, kind) +
                             " uri=" + quote(utf8(uri)) +
                             " state=DENY not raised: refused in the profile");
      if (done) post(std::move(done));
      return true;
    }
    // Under "as-kept" the request is raised with the kept state already set; under any other
    // reading it starts from DEFAULT, as if nothing had been kept. So an ALLOW under "deny-silent"
    // is raised as DEFAULT, since only a DENY is held back there.
    if (after != "as-kept") kept = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  }
  auto* holder = new PermissionRequestedArgs*(nullptr);
  auto finish = [holder, from_frame] { report_permission(*holder, from_frame); };
  auto* args = new PermissionRequestedArgs(kind, uri, user, finish);
  // Set before the handlers run, as this is the state they read and the one that stays when none
  // of them changes it.
  args->state = kept;
  *holder = args;
  {
    Lend lend(args->tracked());
    // The frame's handlers come first, with the frame as sender. The web view's handlers get the
    // same args, so they see a state a frame's handler has already set.
    if (from_frame) {
      Frame* frame = view->frames.back();
      Lend lend_frame(frame->tracked());
      raise<ICoreWebView2FramePermissionRequestedEventHandler>(frame->PermissionRequested_event,
                                                               frame, args);
    }
    // Handled set by a frame's handler keeps the request from the web view's handlers.
    if (!(from_frame && args->handled)) {
      raise<ICoreWebView2PermissionRequestedEventHandler>(view->PermissionRequested_event, view,
                                                          args);
    }
  }
  // Posted before `done`, so without a deferral the result is in the log before the scenario takes
  // its next step.
  if (args->deferral == nullptr) post(finish);
  // A deferred answer may wait for the user (a prompt of the application): the scenario goes on.
  if (done) post(std::move(done));
  return true;
}

bool raise_context_menu(const std::string& target, std::function<void()> done) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  auto* holder = new ContextMenuRequestedArgs*(nullptr);
  // What shows once the answer is final: Handled shows no menu (and runs the selected command,
  // if any), else the items left in the collection.
  auto finish = [holder, done] {
    const ContextMenuRequestedArgs* args = *holder;
    std::string outcome;
    if (args->handled) {
      outcome = args->selected == -1 ? "no menu"
                                     : "no menu, runs command " + std::to_string(args->selected);
    } else if (args->items->items.empty()) {
      outcome = "an empty menu";
    } else {
      outcome = "menu=" + quote(args->items->describe());
    }
    log_line("result", "ContextMenuRequested target=" + args->what + ": " + outcome);
    if (done) done();
  };
  ContextMenuRequestedArgs* args = context_menu_for(target, view->source, finish);
  if (args == nullptr) return false;
  *holder = args;
  // With the runtime's menus turned off none shows, and none is raised.
  if (!view->settings->AreDefaultContextMenusEnabled_) {
    log_line("result", "ContextMenuRequested target=" + target +
                           ": no menu (the runtime's menus are off)");
    post(done);
    return true;
  }
  // A runtime without ICoreWebView2_11 has no such event: its whole menu shows.
  if (view->newest_version < 11) {
    log_line("result", "ContextMenuRequested target=" + target +
                           " not raised (an older runtime): menu=" + quote(args->items->describe()));
    post(done);
    return true;
  }
  {
    Lend lend(args->tracked());
    raise<ICoreWebView2ContextMenuRequestedEventHandler>(view->ContextMenuRequested_event, view,
                                                         args);
  }
  if (args->deferral == nullptr) post(finish);
  return true;
}

bool raise_fullscreen_element(bool contains) {
  WebView* view = current_web_view();
  if (view == nullptr) return false;
  // Changed before the event, because its args are null: the handler learns the new state by
  // calling get_ContainsFullScreenElement.
  view->contains_fullscreen = contains;
  raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
      view->ContainsFullScreenElementChanged_event, view, static_cast<IUnknown*>(nullptr));
  return true;
}

namespace {

std::wstring window_text(HWND window) {
  // The length leaves out the terminating zero, which GetWindowTextW does write, so one more
  // character is reserved. The number it returns then cuts the string to the text: "OK" has length
  // 2, gets a buffer of 3 and ends at 2.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Travels through the enumeration callbacks as their LPARAM. A filled-in `dialog` means that a
// dialog with the wanted button was found, and the other fields then belong to it.
struct DialogSearch {
  std::wstring button_text;
  HWND dialog = nullptr;
  HWND button = nullptr;
  std::vector<std::wstring> texts;  // of the dialog's controls, in order
};

BOOL CALLBACK look_at_control(HWND control, LPARAM data) {
  auto& search = *reinterpret_cast<DialogSearch*>(data);
  const std::wstring text = window_text(control);
  if (!text.empty()) search.texts.push_back(text);
  // The first control with exactly this text wins. The text is the raw one, so a button with a
  // keyboard shortcut has to be asked for with its & sign. The enumeration goes on after a match
  // to collect the remaining texts.
  if (text == search.button_text && search.button == nullptr) search.button = control;
  return TRUE;
}

bool is_dialog(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  // #32770 is the window class Windows gives to its dialog boxes, message boxes included. A longer
  // class name is cut to 15 characters and still differs from it.
  return IsWindowVisible(window) && std::wstring_view(name) == L"#32770";
}

BOOL CALLBACK count_dialog(HWND window, LPARAM data) {
  if (is_dialog(window)) ++*reinterpret_cast<int*>(data);
  return TRUE;
}

BOOL CALLBACK look_at_window(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<DialogSearch*>(data);
  if (!is_dialog(window)) return TRUE;
  // What an earlier dialog without the button left behind is cleared, so the description speaks of
  // one dialog only.
  search.texts.clear();
  search.button = nullptr;
  EnumChildWindows(window, look_at_control, data);
  if (search.button == nullptr) return TRUE;
  search.dialog = window;
  return FALSE;
}

}  // namespace

std::optional<PressedDialog> press_dialog_button(const std::wstring& text) {
  DialogSearch search;
  search.button_text = text;
  EnumThreadWindows(GetCurrentThreadId(), look_at_window, reinterpret_cast<LPARAM>(&search));
  if (search.dialog == nullptr) return std::nullopt;
  // The application asks one thing at a time: a second dialog over the first is a fault.
  int dialogs = 0;
  EnumThreadWindows(GetCurrentThreadId(), count_dialog, reinterpret_cast<LPARAM>(&dialogs));
  if (dialogs > 1) fail(std::to_string(dialogs) + " dialogs of the application are up at once");
  std::string seen;
  for (const std::wstring& each : search.texts) seen += (seen.empty() ? "" : " | ") + utf8(each);
  const std::string description = "title=" + quote(utf8(window_text(search.dialog))) +
                                  " owner=" + std::to_string(GetWindow(search.dialog, GW_OWNER) == application_window()) +
                                  " texts=" + quote(seen);
  check_shield_of_owned(search.dialog, GetWindow(search.dialog, GW_OWNER),
                        "the dialog " + quote(utf8(window_text(search.dialog))));
  // What a click on the button sends to its dialog.
  const std::string shield = shield_text(search.dialog);
  SendMessageW(search.dialog, WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(search.button)), BN_CLICKED),
               reinterpret_cast<LPARAM>(search.button));
  return PressedDialog{description, shield};
}

std::optional<std::string> shown_owned_window(const std::wstring& text) {
  const HWND owner = application_window();
  if (owner == nullptr) return std::nullopt;
  struct Search {
    const std::wstring& text;
    HWND owner;
    HWND found = nullptr;
  } search{text, owner};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto& each = *reinterpret_cast<Search*>(data);
        if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != each.owner ||
            window_text(window) != each.text) {
          return TRUE;
        }
        each.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return std::nullopt;
  check_shield_of_owned(search.found, owner, "the window " + quote(utf8(text)));
  return shield_text(search.found);
}

std::optional<std::string> shown_child_window(const std::wstring& text) {
  const HWND window = application_window();
  if (window == nullptr) return std::nullopt;
  // Holds a reference to the caller's text, which is fine because the enumeration ends before this
  // function returns.
  struct Search {
    const std::wstring& text;
    HWND found = nullptr;
  } search{text};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto& each = *reinterpret_cast<Search*>(data);
        // Going over all descendants, it stops at the first visible one with exactly this text.
        if (!IsWindowVisible(child) || window_text(child) != each.text) return TRUE;
        each.found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return std::nullopt;
  RECT client{};
  RECT child{};
  GetClientRect(window, &client);
  GetWindowRect(search.found, &child);
  // Turns the two corners of the rectangle from screen coordinates into those of the window's
  // client area, so that top=0 left=0 is the client area's upper left corner.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&child), 2);
  return "top=" + std::to_string(child.top) + " left=" + std::to_string(child.left) +
         " full-width=" + std::to_string(child.right - child.left == client.right - client.left) +
         " on-top=" + std::to_string(GetWindow(window, GW_CHILD) == search.found);
}

bool log_application_window() {
  const HWND window = application_window();
  if (window == nullptr) return false;
  log_window(window);
  return true;
}

HWND application_window() {
  if (!controllers().empty()) return GetAncestor(controllers().front()->parent, GA_ROOT);
  // Before the first controller: the shown top-level window of the UI thread that no other
  // window owns and that is no dialog.
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr ||
            std::wstring_view(name) == L"#32770") {
          return TRUE;
        }
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

void log_environment_creation(PCWSTR browser_folder, PCWSTR user_data_folder,
                              ICoreWebView2EnvironmentOptions* options) {
  // Remembered before anything asks for kept permissions, as those are read from this folder once.
  // A null folder leaves the earlier value.
  if (user_data_folder != nullptr) profile_folder() = user_data_folder;
  call("CreateCoreWebView2EnvironmentWithOptions",
       "browser=" + quote(browser_folder) + " profile=" + quote(user_data_folder) +
           describe_options(options));
}

// The new environment has no references yet: the caller has to lend it or hand it out before the
// application may call it.
ICoreWebView2Environment* make_environment() { return new Environment(); }

std::optional<HRESULT> environment_refusal() {
  // Folder held at tick 10000: with 1500 ms the limit is 11500, so a request at 11499 is refused
  // and one at 11500 goes through. Without an exit the limit is 0 and nothing is refused.
  if (GetTickCount64() < browser_exit().folder_held_until) return invalid_state;
  return std::nullopt;
}
Tracked& tracked_of(ICoreWebView2Environment* environment) {
  // The cast holds only for environments made by `make_environment`.
  return static_cast<Environment*>(environment)->tracked();
}

}  // namespace standin

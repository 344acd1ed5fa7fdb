// The event-argument objects, and the objects they carry (window features, download operation,
// web resource request and response, headers). Plain holders of the values a scenario gives.
#pragma once

#include <string>

#include "events.h"
#include "standin.h"

namespace standin {

class NavigationStartingArgs final : public Object<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring given_uri, bool given_user, bool given_redirect, UINT64 given_id)
      : Object("ICoreWebView2NavigationStartingEventArgs",
               {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri(std::move(given_uri)), user(given_user), redirect(given_redirect), id(given_id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    enter("get_IsUserInitiated");
    return out_bool(user, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    enter("get_IsRedirected");
    return out_bool(redirect, value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    enter("get_Cancel");
    return out_bool(cancel, value);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    // BOOL is an int, so any nonzero value counts as true. put_Cancel(2) gives enter the text "2"
    // but stores true, and get_Cancel then answers from the stored bool.
    enter("put_Cancel", std::to_string(value));
    cancel = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    enter("get_NavigationId");
    // The check stands after enter, so a null out pointer still shows up as a call before it is
    // refused with E_POINTER.
    if (value == nullptr) return E_POINTER;
    *value = id;
    return S_OK;
  }

  std::wstring uri;
  bool user, redirect;
  // An application matches the starting, content-loading and completed events of one navigation by
  // this number, so the raising code has to give all three argument objects the same value.
  UINT64 id;
  bool cancel = false;
};

class ContentLoadingArgs final : public Object<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 given_id)
      : Object("ICoreWebView2ContentLoadingEventArgs", {&IID_ICoreWebView2ContentLoadingEventArgs}),
        id(given_id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    enter("get_IsErrorPage");
    // A fixed answer, not a scenario value: even a navigation that later completes with success
    // set to false reports no error page here.
    return out_bool(false, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    enter("get_NavigationId");
    if (value == nullptr) return E_POINTER;
    *value = id;
    return S_OK;
  }
  UINT64 id;
};

class NavigationCompletedArgs final : public Object<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  // Success and status are stored independently and never compared, so the caller must pass a pair
  // that makes sense together. An application may read either getter first, or only one of them.
  NavigationCompletedArgs(UINT64 given_id, bool given_success, COREWEBVIEW2_WEB_ERROR_STATUS given_status)
      : Object("ICoreWebView2NavigationCompletedEventArgs",
               {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        id(given_id), success(given_success), status(given_status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    enter("get_IsSuccess");
    return out_bool(success, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    enter("get_WebErrorStatus");
    if (value == nullptr) return E_POINTER;
    *value = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    enter("get_NavigationId");
    if (value == nullptr) return E_POINTER;
    *value = id;
    return S_OK;
  }
  UINT64 id;
  bool success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
};

// Holds no state: each getter answers a constant through flag or number, so one instance can be
// handed out repeatedly without its answers changing.
class WindowFeatures final : public Object<Stub_ICoreWebView2WindowFeatures> {
 public:
  WindowFeatures() : Object("ICoreWebView2WindowFeatures", {&IID_ICoreWebView2WindowFeatures}) {}
  // A page's window.open without a features string: nothing asked for, bars shown.
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override { return flag("get_HasPosition", false, value); }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override { return flag("get_HasSize", false, value); }
  // The four position and size getters answer 0. That agrees with get_HasPosition and get_HasSize
  // answering false, which tells the application not to use these numbers.
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return number("get_Left", value); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return number("get_Top", value); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { return number("get_Height", value); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return number("get_Width", value); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override { return flag("get_ShouldDisplayMenuBar", true, value); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override { return flag("get_ShouldDisplayStatus", true, value); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override { return flag("get_ShouldDisplayToolbar", true, value); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override { return flag("get_ShouldDisplayScrollBars", true, value); }

 private:
  // Takes the COM method's name as an argument so that enter receives the getter the application
  // really called, not the name of this shared helper.
  HRESULT flag(const char* method, bool answer, BOOL* value) {
    enter(method);
    return out_bool(answer, value);
  }
  HRESULT number(const char* method, UINT32* value) {
    enter(method);
    if (value == nullptr) return E_POINTER;
    *value = 0;
    return S_OK;
  }
};

class NewWindowRequestedArgs final : public Object<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  // The callback is only stored here. It reaches a deferral if the handler calls GetDeferral;
  // otherwise nothing in this object runs it, and the raising code must carry on by itself when it
  // finds deferral still null.
  NewWindowRequestedArgs(std::wstring given_uri, bool given_user, std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2NewWindowRequestedEventArgs",
               {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri(std::move(given_uri)), user(given_user), on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    enter("put_NewWindow", value == nullptr ? "null" : "a web view");
    // Only the fact that a view was supplied is kept, without taking a reference, so the
    // application's view lives no longer because of this object. A later put_NewWindow(nullptr)
    // turns the flag back to false.
    new_window = value != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) override {
    enter("get_NewWindow");
    // Succeeds with null even after put_NewWindow was given a view; the new_window field is what
    // tells whether one was supplied.
    if (value == nullptr) return E_POINTER;
    *value = nullptr;  // the stand-in keeps no reference to the application's choice
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    enter("put_Handled", std::to_string(value));
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    enter("get_Handled");
    return out_bool(handled, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    enter("get_IsUserInitiated");
    return out_bool(user, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    // One deferral per event object: a second request fails with E_UNEXPECTED and leaves the
    // caller's out pointer unwritten. Without this check a second deferral would replace the first
    // in the field, and both would carry the same completion callback.
    if (deferral != nullptr) return E_UNEXPECTED;
    // The field is set before the deferral is handed out, so the raising code can see that one was
    // requested, and the label names the event and its address so that several outstanding
    // deferrals can be told apart. The callback is copied, not moved, into the call.
    deferral = make_deferral("NewWindowRequested " + utf8(uri), on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
    enter("get_WindowFeatures");
    // Each call hands out the same features object, created together with these arguments.
    return features->hand_out(value);
  }

  std::wstring uri;
  bool user;
  bool handled = false;
  bool new_window = false;
  // Null means the handler never asked to answer later. Once set it stays set, as nothing in this
  // class clears it on completion, so non-null means requested and not still pending.
  Deferral* deferral = nullptr;
  WindowFeatures* features = new WindowFeatures();

 private:
  std::function<void()> on_deferral_completed_;
};

class DownloadOperation final : public Object<Stub_ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::wstring given_uri, std::wstring path)
      : Object("ICoreWebView2DownloadOperation", {&IID_ICoreWebView2DownloadOperation}),
        uri(std::move(given_uri)), result_path(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler, EventRegistrationToken* token) override {
    enter("add_BytesReceivedChanged");
    return add_handler(bytes_received_changed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override {
    enter("remove_BytesReceivedChanged", std::to_string(token.value));
    return remove_handler(bytes_received_changed, token);
  }
  HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler* handler, EventRegistrationToken* token) override {
    enter("add_EstimatedEndTimeChanged");
    return add_handler(estimated_end_time_changed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) override {
    enter("remove_EstimatedEndTimeChanged", std::to_string(token.value));
    return remove_handler(estimated_end_time_changed, token);
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) override {
    enter("add_StateChanged");
    return add_handler(state_changed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    enter("remove_StateChanged", std::to_string(token.value));
    return remove_handler(state_changed, token);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    enter("get_ResultFilePath");
    return out_string(result_path, value);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
    enter("get_State");
    if (value == nullptr) return E_POINTER;
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) override {
    enter("get_InterruptReason");
    if (value == nullptr) return E_POINTER;
    *value = interrupt_reason;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override {
    enter("get_CanResume");
    return out_bool(can_resume, value);
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
    enter("get_BytesReceived");
    if (value == nullptr) return E_POINTER;
    *value = bytes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
    enter("get_TotalBytesToReceive");
    if (value == nullptr) return E_POINTER;
    *value = bytes;
    return S_OK;
  }

  std::wstring uri;
  std::wstring result_path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON interrupt_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  bool can_resume = false;
  INT64 bytes = 0;
  Event bytes_received_changed{"ICoreWebView2DownloadOperation::BytesReceivedChanged"};
  Event estimated_end_time_changed{"ICoreWebView2DownloadOperation::EstimatedEndTimeChanged"};
  Event state_changed{"ICoreWebView2DownloadOperation::StateChanged"};
};

class DownloadStartingArgs final : public Object<Stub_ICoreWebView2DownloadStartingEventArgs> {
 public:
  // The operation must not be null, because its path is read during construction. That read uses
  // the member operation, which works because operation is declared before result_path and members
  // are initialised in declaration order; swapping the declarations would read an uninitialised
  // pointer.
  DownloadStartingArgs(DownloadOperation* given_operation, std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2DownloadStartingEventArgs",
               {&IID_ICoreWebView2DownloadStartingEventArgs}),
        operation(given_operation), result_path(operation->result_path),
        on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
    enter("get_DownloadOperation");
    return operation->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    enter("get_Cancel");
    return out_bool(cancel, value);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    enter("put_Cancel", std::to_string(value));
    cancel = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    enter("get_ResultFilePath");
    return out_string(result_path, value);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    // The argument goes through quote before the null check below, so quote has to cope with null.
    enter("put_ResultFilePath", quote(value));
    // Null is refused before the assignment, since a std::wstring cannot be assigned from a null
    // pointer. The earlier path stays in force.
    if (value == nullptr) return E_INVALIDARG;
    result_path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    enter("get_Handled");
    return out_bool(handled, value);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    enter("put_Handled", std::to_string(value));
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    if (deferral != nullptr) return E_UNEXPECTED;
    // The label uses the operation's address because these arguments keep no address of their own.
    deferral = make_deferral("DownloadStarting " + utf8(operation->uri), on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }

  DownloadOperation* operation;
  // Starts as the operation's path and ends as whatever the application last set, so comparing it
  // with operation->result_path shows whether the handler redirected the download.
  std::wstring result_path;
  bool cancel = false;
  // Independent of cancel: setting one leaves the other alone, so the raising code has to look at
  // both.
  bool handled = false;
  Deferral* deferral = nullptr;

 private:
  std::function<void()> on_deferral_completed_;
};

class WebMessageReceivedArgs final : public Object<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageReceivedArgs(std::wstring given_source, std::wstring given_json)
      : Object("ICoreWebView2WebMessageReceivedEventArgs",
               {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source(std::move(given_source)), json(std::move(given_json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    enter("get_Source");
    return out_string(source, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    enter("get_WebMessageAsJson");
    return out_string(json, value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

  std::wstring source;
  // Must already be JSON text, since get_WebMessageAsJson returns it unchanged. For a page that
  // posts the string hi, the value given has to include the double quotes around hi.
  std::wstring json;
};

class HttpHeaders final : public Object<Stub_ICoreWebView2HttpRequestHeaders> {
 public:
  HttpHeaders() : Object("ICoreWebView2HttpRequestHeaders", {&IID_ICoreWebView2HttpRequestHeaders}) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;

  // A vector of pairs keeps the order of insertion and, unlike a map, does not by itself stop a
  // name from appearing twice; code that writes here has to decide what a repeated name means.
  std::vector<std::pair<std::wstring, std::wstring>> headers;
};

class WebResourceRequest final : public Object<Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::wstring given_uri)
      : Object("ICoreWebView2WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
        uri(std::move(given_uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override {
    enter("get_Method");
    // The method is always GET, whatever the scenario; a request with another method would need a
    // new field and constructor argument.
    return out_string(L"GET", value);
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) override {
    enter("get_Headers");
    return headers->hand_out(value);
  }
  std::wstring uri;
  // get_Headers hands out this one object each time, so a header the application sets through it
  // is still there when the raising code reads the request afterwards.
  HttpHeaders* headers = new HttpHeaders();
};

class WebResourceResponse final : public Object<Stub_ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* given_content, int given_status, std::wstring given_reason, std::wstring given_headers)
      : Object("ICoreWebView2WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}),
        content(given_content), status(given_status), reason(std::move(given_reason)), headers(std::move(given_headers)) {
    // The raw pointer member does not count references, so one is taken here to keep the body
    // alive after the caller releases its own. A null stream is allowed and means a response
    // without a body.
    if (given_content != nullptr) given_content->AddRef();
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    enter("get_StatusCode");
    if (value == nullptr) return E_POINTER;
    *value = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override {
    enter("get_ReasonPhrase");
    return out_string(reason, value);
  }
  IStream* content;  // one reference of ours, released once the body has been read
  int status;
  std::wstring reason;
  // One string for the whole header block, unlike the request's HttpHeaders, which holds separate
  // name and value pairs.
  std::wstring headers;
};

class WebResourceRequestedArgs final
    : public Object<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The request must not be null: get_Request and GetDeferral both use it without a check.
  WebResourceRequestedArgs(WebResourceRequest* given_request, std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2WebResourceRequestedEventArgs",
               {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request(given_request), on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    enter("get_Request");
    return request->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    if (deferral != nullptr) return E_UNEXPECTED;
    deferral = make_deferral("WebResourceRequested " + utf8(request->uri), on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }
  // Reports a document for every request, so an application that filters by context takes its
  // document branch here whatever the address is.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    enter("get_ResourceContext");
    if (value == nullptr) return E_POINTER;
    *value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }

  WebResourceRequest* request;
  // The response put by the application: one of ours (the stand-in made every response).
  WebResourceResponse* response = nullptr;
  Deferral* deferral = nullptr;

 private:
  std::function<void()> on_deferral_completed_;
};

class PermissionRequestedArgs final
    : public Object<Stub_ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  // Three interface IDs are listed because the later argument interfaces extend the first. One
  // object can thus serve an application that asks for the original interface as well as one that
  // queries for version 2 or 3 to reach get_Handled or get_SavesInProfile.
  PermissionRequestedArgs(COREWEBVIEW2_PERMISSION_KIND given_kind, std::wstring given_uri,
                          bool given_user, std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2PermissionRequestedEventArgs",
               {&IID_ICoreWebView2PermissionRequestedEventArgs,
                &IID_ICoreWebView2PermissionRequestedEventArgs2,
                &IID_ICoreWebView2PermissionRequestedEventArgs3}),
        kind(given_kind), uri(std::move(given_uri)), user(given_user),
        on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    enter("get_PermissionKind");
    if (value == nullptr) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    enter("get_IsUserInitiated");
    return out_bool(user, value);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    enter("get_State");
    if (value == nullptr) return E_POINTER;
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    enter("put_State", std::to_string(value));
    // A caller can pass any integer through the enum type. The accepted values are the consecutive
    // default, allow and deny, 0 to 2, so 3 returns E_INVALIDARG and the earlier state is kept,
    // though enter has already received the 3.
    if (value < COREWEBVIEW2_PERMISSION_STATE_DEFAULT || value > COREWEBVIEW2_PERMISSION_STATE_DENY)
      return E_INVALIDARG;
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    if (deferral != nullptr) return E_UNEXPECTED;
    deferral = make_deferral("PermissionRequested " + utf8(uri), on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    enter("get_Handled");
    return out_bool(handled, value);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    enter("put_Handled", std::to_string(value));
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
    enter("get_SavesInProfile");
    return out_bool(saves_in_profile, value);
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    enter("put_SavesInProfile", std::to_string(value));
    saves_in_profile = value != FALSE;
    return S_OK;
  }

  COREWEBVIEW2_PERMISSION_KIND kind;
  std::wstring uri;
  bool user;
  // Still the default after the handler has finished if the application made no decision, which is
  // distinct from an explicit allow or deny.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  // Says that the application has dealt with the request. It is separate from state, and
  // put_Handled does not touch the permission answer.
  bool handled = false;
  bool saves_in_profile = true;  // the runtime's default: the state set is kept in the profile
  Deferral* deferral = nullptr;

 private:
  std::function<void()> on_deferral_completed_;
};

// Carries only the kind of failure and offers no deferral or setter, so the handler can observe
// the event but sends no decision back through it.
class ProcessFailedArgs final : public Object<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND given_kind)
      : Object("ICoreWebView2ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}),
        kind(given_kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    enter("get_ProcessFailedKind");
    if (value == nullptr) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

class LaunchingExternalUriSchemeArgs final
    : public Object<Stub_ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  // The address to be launched and the origin that asked for it are both strings, so swapped
  // arguments would compile and silently exchange what get_Uri and get_InitiatingOrigin answer.
  LaunchingExternalUriSchemeArgs(std::wstring given_uri, std::wstring given_origin,
                                 bool given_user, std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2LaunchingExternalUriSchemeEventArgs",
               {&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs}),
        uri(std::move(given_uri)), origin(std::move(given_origin)), user(given_user),
        on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    enter("get_Uri");
    return out_string(uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* value) override {
    enter("get_InitiatingOrigin");
    return out_string(origin, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    enter("get_IsUserInitiated");
    return out_bool(user, value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    enter("get_Cancel");
    return out_bool(cancel, value);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    enter("put_Cancel", std::to_string(value));
    cancel = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    // As with the other deferrable events, a second request is refused, so the completion callback
    // is tied to a single deferral.
    if (deferral != nullptr) return E_UNEXPECTED;
    deferral = make_deferral("LaunchingExternalUriScheme " + utf8(uri), on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }

  std::wstring uri;
  std::wstring origin;
  bool user;
  // Starts false, so a handler that returns without calling put_Cancel leaves the launch
  // uncancelled. With a deferral, the final value is known only once that deferral completes.
  bool cancel = false;
  Deferral* deferral = nullptr;

 private:
  std::function<void()> on_deferral_completed_;
};

}  // namespace standin

// The WebView2 stand-in runtime: shared pieces. Objects are never freed (the process is a test
// run), so a call on an object after its last Release is seen instead of crashing, and the end
// check can read every object's count.
#pragma once

// COM objects end through Release (here: never), not through a base destructor.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview2_stubs.h"

namespace standin {

// ---- The log ---------------------------------------------------------------------------------
// One line per record: milliseconds since the process started, the thread, a kind, the text.
void log_line(std::string_view kind, std::string_view text);
// A failed check: logged now and counted for the end of the run.
void fail(std::string_view what);
std::size_t failure_count();
std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);
// A string argument as the log shows it: quoted, escaped, long ones cut.
std::string quote(const wchar_t* text);
std::string quote(std::string_view text);
std::string hresult_text(HRESULT result);

// The thread that created the environment: every call must come from it.
void set_ui_thread();
// Logs a call of `method` with its arguments and checks the calling thread.
void call(std::string_view method, std::string_view arguments = {});

// ---- Objects ---------------------------------------------------------------------------------
struct Tracked {
  std::string name;
  long references = 0;  // held by the application
  int lent = 0;         // being passed to a handler of the application right now
};
std::vector<Tracked*>& tracked_objects();

// A COM object of the stand-in: the stub of `Interface` (the newest version it answers), with
// QueryInterface answering the given IIDs and E_NOINTERFACE for the rest.
template <typename Stub>
class Object : public Stub {
 public:
  Object(std::string name, std::initializer_list<const IID*> iids)
      : Object(std::move(name), std::vector<const IID*>(iids)) {}
  Object(std::string name, std::vector<const IID*> iids) : iids_(std::move(iids)) {
    tracked_.name = std::move(name);
    tracked_objects().push_back(&tracked_);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* answered : iids_) known = known || IsEqualIID(iid, *answered);
    call(tracked_.name + "::QueryInterface", iid_text(iid) + (known ? " answered" : " E_NOINTERFACE"));
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    check_alive("AddRef");
    return static_cast<ULONG>(++tracked_.references);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --tracked_.references;
    if (left < 0) fail("over-release of " + tracked_.name);
    return static_cast<ULONG>(left < 0 ? 0 : left);
  }

  // A reference handed to the application through an out-parameter.
  template <typename Out>
  HRESULT hand_out(Out** out) {
    if (out == nullptr) return E_POINTER;
    ++tracked_.references;
    *out = static_cast<Stub*>(this);
    return S_OK;
  }
  Tracked& tracked() { return tracked_; }
  const std::string& name() const { return tracked_.name; }
  // Logs a method call on this object, which the application must hold (or be handed now).
  void enter(std::string_view method, std::string_view arguments = {}) {
    call(tracked_.name + "::" + std::string(method), arguments);
    check_alive(method);
  }

 private:
  void check_alive(std::string_view method) {
    if (tracked_.references <= 0 && tracked_.lent == 0)
      fail("call of " + std::string(method) + " on released " + tracked_.name);
  }
  static std::string iid_text(REFIID iid) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                  iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5],
                  iid.Data4[6], iid.Data4[7]);
    return text;
  }

  Tracked tracked_;
  std::vector<const IID*> iids_;
};

// Marks an object as passed to the application for the length of one handler call.
class Lend {
 public:
  explicit Lend(Tracked& tracked) : tracked_(tracked) { ++tracked_.lent; }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;
  ~Lend() { --tracked_.lent; }

 private:
  Tracked& tracked_;
};

// ---- Strings handed out ----------------------------------------------------------------------
HRESULT out_string(std::wstring_view text, LPWSTR* out);
HRESULT out_bool(bool value, BOOL* out);

// ---- Event registrations ---------------------------------------------------------------------
// The handlers of one event of one object, by token. Every list is known to the end check.
struct Registrations {
  std::string event;
  std::map<std::int64_t, IUnknown*> handlers;  // each holds one reference of ours
};
std::vector<Registrations*>& all_registrations();
HRESULT add_handler(Registrations& list, IUnknown* handler, EventRegistrationToken* token);
HRESULT remove_handler(Registrations& list, EventRegistrationToken token);
// The handlers to call now: a copy, as a handler may remove itself.
template <typename Handler>
std::vector<Handler*> handlers_of(const Registrations& list) {
  std::vector<Handler*> found;
  for (const auto& [token, handler] : list.handlers) found.push_back(static_cast<Handler*>(handler));
  return found;
}
// Logs what a handler of the application answered when it failed.
void handler_returned(std::string_view event, HRESULT result);

// ---- Deferrals -------------------------------------------------------------------------------
class Deferral;
// A deferral for `what`; `completed` runs (posted) once the application completes it.
Deferral* make_deferral(std::string what, std::function<void()> completed);
HRESULT hand_out_deferral(Deferral* deferral, ICoreWebView2Deferral** out);
std::vector<std::pair<std::string, int>> deferral_states();  // what, times completed

// ---- The message queue of the UI thread ------------------------------------------------------
// Runs `task` later on the UI thread, from the application's own message loop.
void post(std::function<void()> task);
void create_task_window();
// Runs `task` on the UI thread once `milliseconds` have passed, the loop running meanwhile.
void post_after(UINT milliseconds, std::function<void()> task);

// ---- Names of the SDK's values, as scenarios and the log write them ------------------------------
struct Named {
  const char* name;
  int value;
};
inline constexpr Named statuses[] = {
    {"UNKNOWN", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
    {"TIMEOUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
    {"SERVER_UNREACHABLE", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
    {"CONNECTION_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
    {"CONNECTION_RESET", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
    {"DISCONNECTED", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
    {"CANNOT_CONNECT", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
    {"HOST_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
    {"OPERATION_CANCELED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
    {"CERTIFICATE_IS_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
};
std::string status_name(COREWEBVIEW2_WEB_ERROR_STATUS status);
inline constexpr Named permission_kinds[] = {
    {"UNKNOWN_PERMISSION", COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION},
    {"MICROPHONE", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
    {"CAMERA", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
    {"GEOLOCATION", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
    {"NOTIFICATIONS", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
    {"OTHER_SENSORS", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
    {"CLIPBOARD_READ", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
    {"MULTIPLE_AUTOMATIC_DOWNLOADS", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS},
    {"FILE_READ_WRITE", COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE},
    {"AUTOPLAY", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY},
    {"LOCAL_FONTS", COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS},
    {"MIDI_SYSTEM_EXCLUSIVE_MESSAGES", COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES},
    {"WINDOW_MANAGEMENT", COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT},
};
inline constexpr Named permission_states[] = {
    {"DEFAULT", COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    {"ALLOW", COREWEBVIEW2_PERMISSION_STATE_ALLOW},
    {"DENY", COREWEBVIEW2_PERMISSION_STATE_DENY},
};
// The name of `value` in `table`, or the number.
template <std::size_t N>
std::string name_of(const Named (&table)[N], int value) {
  for (const Named& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return std::to_string(value);
}

// ---- Run-time settings -----------------------------------------------------------------------
std::optional<std::wstring> environment_variable(const wchar_t* name);

// ---- Readings (readings.cpp) ---------------------------------------------------------------------
// The reading played for the behaviour `name` the documentation leaves open; its first use is
// logged ("reading NAME=VALUE").
std::string reading(std::string_view name);
// The network from a `network` step on: what the Network List Manager says from then on, in place
// of the reading "connectivity"; `offline` also fails the runtime's http(s) loads.
bool set_network(std::string_view state);
bool network_down();
// Points the executable's CoCreateInstance at the stand-in for the Network List Manager.
void intercept_network_list_manager();

// ---- Imports of the executable (imports.cpp) ------------------------------------------------------
// Points the executable's import of `function` from `module` at `replacement`; the function's
// own address (to call on).
void* redirect_import(const wchar_t* module, const char* function, void* replacement);
// Records the display affinity the application asks for (SetWindowDisplayAffinity), which Wine
// does not keep.
void watch_display_affinity();
// Records the shutdown block reasons the application gives (ShutdownBlockReasonCreate and
// Destroy); "asked=...": the reason the application gave for `window` and has not taken back
// (Wine keeps none itself).
void watch_shutdown_block_reason();
std::string shutdown_block_text(HWND window);
// "affinity=0x.. asked=0x..": what GetWindowDisplayAffinity reads for `window` in the process,
// and what the application asked for.
std::string display_affinity_text(HWND window);
// What the application asked of SetWindowDisplayAffinity for `window`, if anything; and as the
// log writes it ("shield=0x11", "shield=none").
std::optional<DWORD> asked_display_affinity(HWND window);
std::string shield_text(HWND window);
// Fails the run when `owner` was asked to be kept out of screen captures and `owned` (a dialog,
// a hint: `what`), a window of its own, was not.
void check_shield_of_owned(HWND owned, HWND owner, std::string_view what);
// Records the AppUserModelID the application gives its process
// (SetCurrentProcessExplicitAppUserModelID), failing the run when a window of the process exists
// already; from the stand-in's load on.
void watch_app_user_model_id();
// Fails the run when the process's AppUserModelID is not KW_STANDIN_APP_ID (when that is set):
// the one the system reads, or, where it reads none (Wine), the one asked for.
void check_app_user_model_id();

}  // namespace standin

// The loader's exports, and the checks at the end of the run.
#include <cwchar>

#include "events.h"
#include "standin.h"

namespace standin {
void log_environment_creation(PCWSTR browser_folder, PCWSTR user_data_folder,
                              ICoreWebView2EnvironmentOptions* options);
ICoreWebView2Environment* make_environment();
Tracked& tracked_of(ICoreWebView2Environment* environment);

namespace {

// Every object released by the application, every deferral completed once, every registration
// removed; with the failures counted along the way, the verdict of the run.
void end_checks() {
  // The loops only add failures and never change the lists they walk. They all run before the
  // summary lines, so the counts logged there include what they found.
  for (const Tracked* object : tracked_objects()) {
    if (object->references != 0)
      fail("still held at exit: " + object->name + " (" + std::to_string(object->references) +
           " references)");
  }
  for (const auto& [what, times] : deferral_states()) {
    // Zero is as wrong as two: a deferral taken but never completed fails here just as one
    // completed twice does.
    if (times != 1) fail("deferral of " + what + " completed " + std::to_string(times) + " times");
  }
  for (const Registrations* list : all_registrations()) {
    if (!list->handlers.empty())
      fail("registration not removed: " + list->event + " (" +
           std::to_string(list->handlers.size()) + ")");
  }
  // An empty text means that no step was left over; anything else is itself the failure message.
  const std::string scenario = scenario_state();
  if (!scenario.empty()) fail(scenario);
  log_line("end", "objects=" + std::to_string(tracked_objects().size()) +
                      " deferrals=" + std::to_string(deferral_states().size()) +
                      " failures=" + std::to_string(failure_count()));
  log_line("end", failure_count() == 0 ? "good" : "failed");
}

}  // namespace
}  // namespace standin

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
  standin::call("GetAvailableCoreWebView2BrowserVersionString",
                "browser=" + standin::quote(browser_folder));
  return standin::out_string(L"144.0.3719.77", version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  standin::set_ui_thread();
  standin::create_task_window();
  standin::intercept_network_list_manager();
  standin::watch_display_affinity();
  standin::watch_shutdown_block_reason();
  standin::log_environment_creation(browser_folder, user_data_folder, options);
  if (handler == nullptr) return E_POINTER;
  standin::start_scenario();
  handler->AddRef();
  auto failure = standin::environment_failure();
  if (!failure) failure = standin::environment_refusal();
  if (failure) {
    standin::post([handler, result = *failure] {
      standin::check_app_user_model_id();
      standin::log_line("complete", "CreateCoreWebView2EnvironmentWithOptions failed " +
                                        standin::hresult_text(result));
      standin::handler_returned("CreateCoreWebView2EnvironmentWithOptions",
                                handler->Invoke(result, nullptr));
      handler->Release();
    });
    return S_OK;
  }
  // The runtime's own start can be given a duration (KW_STANDIN_RUNTIME_START_MS), which the
  // application's loop spends waiting, as with the real runtime's browser process.
  const auto start_ms = standin::environment_variable(L"KW_STANDIN_RUNTIME_START_MS");
  const UINT delay = start_ms ? static_cast<UINT>(std::wcstoul(start_ms->c_str(), nullptr, 10)) : 0;
  auto complete = [handler] {
    standin::check_app_user_model_id();
    ICoreWebView2Environment* environment = standin::make_environment();
    standin::log_line("complete", "CreateCoreWebView2EnvironmentWithOptions");
    {
      standin::Lend lend(standin::tracked_of(environment));
      standin::handler_returned("CreateCoreWebView2EnvironmentWithOptions",
                                handler->Invoke(S_OK, environment));
    }
    handler->Release();
  };
  if (delay > 0) {
    standin::post_after(delay, complete);
  } else {
    standin::post(complete);
  }
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR version1,
                                                                    PCWSTR version2, int* result) {
  standin::call("CompareBrowserVersions", standin::quote(version1) + " " + standin::quote(version2));
  // The call was logged above with its arguments, so this adds only the failure; any use of this
  // export makes the run end as "failed".
  standin::fail("unimplemented CompareBrowserVersions");
  if (result != nullptr) *result = 0;
  return E_NOTIMPL;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    standin::log_line("start", "stand-in loaded");
    standin::watch_app_user_model_id();
  }
  if (reason == DLL_PROCESS_DETACH) standin::end_checks();
  return TRUE;
}

}  // extern "C"

// A small WebView2 client that the stand-in's own test runs under Wine: used correctly ("clean")
// the stand-in's end checks pass; each other mode breaks one rule, which the checks must report.
#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

#include "WebView2.h"
#include "com.h"

using shell::win32::ComPtr;
using shell::win32::make_handler;

namespace {

// Runs one browser session from start to teardown, with mode choosing which step departs from the
// normal course. wmain creates a host window, loads the loader library and requests an
// environment; its completion requests a controller, whose completion registers for new windows
// and navigates. The new-window handler then posts WM_APP to the host, which leads to finish and
// the end of the message loop. The objects are globals because these steps run in separate
// callbacks.
std::wstring mode;
HWND host = nullptr;
bool environment_completed = false;
ComPtr<ICoreWebView2Environment> environment;
ComPtr<ICoreWebView2Controller> controller;
ComPtr<ICoreWebView2> core;
EventRegistrationToken new_window_token{};
ComPtr<ICoreWebView2Deferral> kept_deferral;

void finish() {
  // In registration mode the handler deliberately stays registered while the controller is closed.
  if (mode != L"registration") (void)core->remove_NewWindowRequested(new_window_token);
  (void)controller->Close();
  if (mode == L"leak") (void)controller->AddRef();  // a reference never given back
  // The references are dropped before the quit message is posted, so they are gone before the loop
  // ends and not left to the destructors of globals at process exit.
  core.reset();
  controller.reset();
  environment.reset();
  PostQuitMessage(0);
}

HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  (void)args->GetDeferral(deferral.put());
  (void)args->put_Handled(TRUE);
  if (mode == L"deferral") {
    kept_deferral = deferral;  // never completed
  } else {
    (void)deferral->Complete();
  }
  // The scenario raises one request; the run ends after it.
  PostMessageW(host, WM_APP, 0, 0);
  return S_OK;
}

void controller_created(ICoreWebView2Controller* created) {
  // The callback's pointer is only borrowed for the duration of the call, so the global takes a
  // reference of its own.
  controller = ComPtr<ICoreWebView2Controller>::retain(created);
  (void)controller->get_CoreWebView2(core.put());
  (void)core->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return new_window_requested(args);
          })
          .get(),
      &new_window_token);
  if (mode == L"thread") {
    // WebView2 objects belong to the thread that created them, and this call comes from another.
    // Joining at once keeps it from overlapping the normal Navigate below.
    std::thread([] { (void)core->Navigate(L"https://kringwijzer.nl/"); }).join();
  } else if (mode == L"unimplemented") {
    (void)core->GoBack();
  }
  (void)core->Navigate(L"https://kringwijzer.nl/");
}

LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The message is posted, not sent, so teardown starts after the new-window handler has returned
  // and never closes the controller inside its own event.
  if (message == WM_APP) {
    finish();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  mode = argc > 1 ? argv[1] : L"clean";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = host_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"StandInClientHost";
  RegisterClassW(&window_class);
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring loader_path(path);
  loader_path = loader_path.substr(0, loader_path.find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryW(loader_path.c_str());
  if (loader == nullptr) return 2;

  // The process's identifier before its first window, as an application gives it.
  if (mode != L"no-app-id" && mode != L"late-app-id") {
    (void)SetCurrentProcessExplicitAppUserModelID(mode == L"other-app-id" ? L"nl.elders.app"
                                                                          : L"nl.kringwijzer.app");
  }
  host = CreateWindowExW(0, window_class.lpszClassName, L"stand-in client", WS_OVERLAPPEDWINDOW,
                         0, 0, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
  if (mode == L"late-app-id") (void)SetCurrentProcessExplicitAppUserModelID(L"nl.kringwijzer.app");
  auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void (*)()>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return 2;

  const auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
        environment_completed = true;
        if (FAILED(result)) return result;
        environment = ComPtr<ICoreWebView2Environment>::retain(created);
        return environment->CreateCoreWebView2Controller(
            host, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      [](HRESULT, ICoreWebView2Controller* made) -> HRESULT {
                        controller_created(made);
                        return S_OK;
                      })
                      .get());
      });
  if (FAILED(create(nullptr, L"C:\\standin-client", nullptr, handler.get()))) return 3;
  // The runtime completes later, from the message loop, never inside the call.
  std::printf("completed-inside-the-call %s\n", environment_completed ? "yes" : "no");
  std::fflush(stdout);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

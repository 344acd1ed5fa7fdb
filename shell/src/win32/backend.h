// Internal pieces of the Win32 backend, shared between its source files.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/error.h"

namespace shell {

struct AppState {
  ApplicationContext context;
  std::vector<Facility> facilities;
  SetupStep setup;
  DWORD main_thread = 0;
  HICON default_icon = nullptr;  // from the context's default window icon

  std::mutex windows_mutex;  // get_webview_window may be called from any thread
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  // A failure caught inside a window procedure; rethrown once the loop has been left, since
  // C++ exceptions must not cross Win32 frames.
  std::exception_ptr callback_failure;
};

struct WindowState {
  std::string label;
  WindowDescription description;
  std::weak_ptr<AppState> app;
  std::atomic<HWND> hwnd{nullptr};
  HICON own_icon = nullptr;  // from the description's icon, destroyed with the window
  bool registered = false;   // in the app's registry: its end may end the loop
};

namespace win32 {

// UTF-8 <-> UTF-16. Nothing for text that is not valid in its encoding.
std::optional<std::wstring> to_utf16(std::string_view text);
std::optional<std::string> to_utf8(std::wstring_view text);

// "0x80070002": how HRESULTs appear in our error texts.
std::string describe_hresult(HRESULT result);

// The folder of the running executable, or nothing when the system cannot say.
std::optional<std::filesystem::path> executable_folder();

// A known folder of the current user (SHGetKnownFolderPath, no flags, no token).
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

// The folder in which the web view keeps its profile when the window names none: the local
// application-data folder joined with `identifier`, created with its parents when no entry
// exists there yet. Nothing when the local application-data folder cannot be determined (the
// web view then picks its own default); an error when the folder cannot be created.
std::expected<std::optional<std::filesystem::path>, Error> prepare_web_profile_folder(
    std::string_view identifier);

// WebView2Loader.dll, loaded from the executable's own folder and never through the DLL search
// path. Stays loaded for the rest of the process.
struct WebView2Loader {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* get_available_browser_version)(PCWSTR, LPWSTR*) = nullptr;
};
std::optional<WebView2Loader> load_webview2_loader();

// The version of the WebView2 runtime that this user can use; nothing when the loader or the
// runtime is missing.
std::optional<std::wstring> webview2_runtime_version();

// The dialog that tells the user the WebView2 runtime is missing; returns when it was closed.
void show_missing_runtime_dialog();

// Adds the web view to a created window before it is shown; an error destroys the window.
using WebViewAttacher = std::expected<void, Error> (*)(WindowState& window);

// Creates the window of `description` (hidden, sized at its own DPI, capture exclusion while it
// is created), lets `attach` add its web view, registers it under its label and shows it.
// Event-loop thread only; the caller has checked the label and the web view's runtime.
std::expected<Window, Error> open_window(const AppHandle& app, WindowDescription description,
                                         WebViewAttacher attach);

}  // namespace win32
}  // namespace shell

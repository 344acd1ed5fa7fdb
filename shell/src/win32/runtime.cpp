// Finding the WebView2 runtime, the dialog shown when it is missing, and the shell's own task
// dialogs.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <commctrl.h>
#include <shellapi.h>

#include <type_traits>

#include "WebView2.h"

namespace shell::win32 {
namespace {

constexpr const wchar_t* loader_file_name = L"WebView2Loader.dll";

constexpr const wchar_t* missing_runtime_text =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from "
    L"<a href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/</a>\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.";

// The same text without the link markup, for the plain message box.
constexpr const wchar_t* missing_runtime_plain_text =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from "
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.";

// Nothing checks the exported function against the requested type. Callers take the type by
// decltype from the header's declaration of the same name, which keeps the two in step.
template <typename Function>
Function find_export(HMODULE module, const char* name) {
  FARPROC found = GetProcAddress(module, name);
  // Through void(*)(): the function type that converts to any other without a warning.
  return found == nullptr ? nullptr
                          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// Receives each notification of the dialog, and for a clicked link lparam points to its href text.
// Returning S_OK also lets the OK button close the dialog; S_FALSE would keep it open.
HRESULT CALLBACK dialog_events(HWND /*dialog*/, UINT notification, WPARAM /*wparam*/, LPARAM lparam,
                               LONG_PTR /*data*/) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The only link is our own constant address.
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    (void)ShellExecuteW(nullptr, nullptr, href, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

// A dialog of the shell's own, shielded like its owner (the callback's data) before it shows.
HRESULT CALLBACK shielded_dialog_events(HWND dialog, UINT notification, WPARAM /*wparam*/,
                                        LPARAM /*lparam*/, LONG_PTR owner) {
  if (notification == TDN_DIALOG_CONSTRUCTED || notification == TDN_CREATED) {
    shield_like_owner(dialog, reinterpret_cast<HWND>(owner));
  }
  return S_OK;
}

}  // namespace

std::optional<WebView2Loader> load_webview2_loader() {
  // Loaded by its full path: a DLL of that name elsewhere on the search path is never used.
  const auto folder = executable_folder();
  if (!folder) return std::nullopt;
  const std::filesystem::path path = *folder / loader_file_name;
  // With this flag and a full path, the DLL's own dependencies are looked up from its folder
  // rather than from the executable's.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return std::nullopt;
  WebView2Loader loader;
  // The function pointers below stay valid only while this module is loaded, so the handle travels
  // with them.
  loader.module = module;
  loader.get_available_browser_version =
      find_export<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
          module, "GetAvailableCoreWebView2BrowserVersionString");
  loader.create_environment = find_export<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      module, "CreateCoreWebView2EnvironmentWithOptions");
  // Both exports or nothing: callers that hold a loader can call either pointer without a null
  // check.
  if (loader.get_available_browser_version == nullptr || loader.create_environment == nullptr) {
    FreeLibrary(module);
    return std::nullopt;
  }
  return loader;
}

// Loads on the first call and keeps the result for the life of the process, a failure included: a
// DLL that appears later is not noticed until a restart.
const std::optional<WebView2Loader>& webview2_loader() {
  static const std::optional<WebView2Loader> loader = load_webview2_loader();
  return loader;
}

// A missing loader, a failed call and an empty version all give nothing, so callers see one answer
// for "no usable runtime".
std::optional<std::wstring> webview2_runtime_version() {
  const auto& loader = webview2_loader();
  if (!loader) return std::nullopt;
  // The loader allocates this string with CoTaskMemAlloc. It is copied into the result before
  // being freed, and freeing null is harmless.
  LPWSTR version = nullptr;
  const HRESULT result = loader->get_available_browser_version(nullptr, &version);
  std::optional<std::wstring> found;
  if (SUCCEEDED(result) && version != nullptr && version[0] != L'\0') found = std::wstring(version);
  CoTaskMemFree(version);
  return found;
}

// Looked up at run time because only version 6 of the common controls exports it; a direct import
// would stop the program from starting with an older one. The library stays loaded, as the cached
// pointer leads into it. Callers must handle null.
TaskDialogFunction task_dialog_function() {
  static_assert(std::is_same_v<TaskDialogFunction, decltype(&TaskDialogIndirect)>);
  static const TaskDialogFunction found = [] {
    const HMODULE controls = LoadLibraryW(L"comctl32.dll");
    return controls == nullptr ? nullptr
                               : find_export<TaskDialogFunction>(controls, "TaskDialogIndirect");
  }();
  return found;
}

std::optional<TwoButtonAnswer> ask_two_button_question(const TwoButtonQuestion& question) {
  const auto task_dialog = task_dialog_function();
  if (task_dialog == nullptr) return std::nullopt;
  constexpr int first_button = 100;
  constexpr int second_button = 101;
  const TASKDIALOG_BUTTON buttons[] = {{first_button, question.first.c_str()},
                                       {second_button, question.second.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = question.owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = question.title.c_str();
  if (question.warning) config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = question.question.c_str();
  config.pButtons = buttons;
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.nDefaultButton = second_button;
  if (!question.verification.empty()) config.pszVerificationText = question.verification.c_str();
  config.pfCallback = shielded_dialog_events;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(question.owner);
  int pressed = 0;
  BOOL checked = FALSE;
  if (FAILED(task_dialog(&config, &pressed, nullptr, &checked))) return std::nullopt;
  TwoButtonAnswer answer;
  answer.pressed = pressed == first_button    ? PressedButton::first
                   : pressed == second_button ? PressedButton::second
                                              : PressedButton::neither;
  answer.checked = checked != FALSE;
  return answer;
}

void show_error_dialog(HWND owner, const std::wstring& title, const std::wstring& text) {
  if (const auto task_dialog = task_dialog_function()) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = shielded_dialog_events;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(owner);
    int button = 0;
    if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return;
  }
  MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

void show_missing_runtime_dialog() {
  if (const auto task_dialog = task_dialog_function()) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    // Without this flag the link markup in the text would appear literally and the callback would
    // get no clicks.
    config.dwFlags = TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = missing_runtime_text;
    config.pfCallback = dialog_events;
    int button = 0;
    // A dialog that could not be shown falls through to the message box, so the user gets the text
    // either way.
    if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return;
  }
  MessageBoxW(nullptr, missing_runtime_plain_text, L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace shell::win32

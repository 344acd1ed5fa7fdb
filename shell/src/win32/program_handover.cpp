// Another program's links on Windows: the registered URL protocol and its program's name, the
// question as the app's own dialog, the notice at the top of the window, and each profile's
// remembered answers.
#include "webview.h"
// After webview.h, which brings windows.h.
#include <commctrl.h>
#include <shlwapi.h>

#include <ctime>

#include "core/answers.h"
#include "shell/handover.h"

namespace shell::win32 {
namespace {

constexpr int notice_id = 0x4B57;
constexpr int notice_height = 32;  // at 96 dpi

std::optional<std::wstring> registry_text(HKEY key, const wchar_t* value) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// The name of the program registered for `scheme`: as the system names it for the user (the
// program's own description), else the protocol's registered description, else the scheme.
std::string program_name(const std::wstring& scheme, HKEY protocol) {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (SUCCEEDED(AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN | ASSOCF_IS_PROTOCOL,
                                  ASSOCSTR_FRIENDLYAPPNAME, scheme.c_str(), L"open", name,
                                  &size)) &&
      name[0] != L'\0') {
    if (auto text = to_utf8(name)) return *text;
  }
  if (auto described = registry_text(protocol, nullptr)) {
    std::wstring_view text = *described;
    if (text.starts_with(L"URL:")) text.remove_prefix(4);
    while (text.starts_with(L' ')) text.remove_prefix(1);
    if (!text.empty()) {
      if (auto utf8 = to_utf8(text)) return *utf8;
    }
  }
  return to_utf8(scheme).value_or(std::string());
}

// The program registered for a URL protocol: HKCR\<scheme> marked "URL Protocol" (a file type of
// the same name takes no addresses).
}  // namespace

static std::optional<std::string> registered_program(std::string_view scheme) {
  const auto wide = to_utf16(scheme);
  if (!wide || wide->empty()) return std::nullopt;
  HKEY protocol = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide->c_str(), 0, KEY_READ, &protocol) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  const bool url_protocol = RegQueryValueExW(protocol, L"URL Protocol", nullptr, &type, nullptr,
                                             nullptr) == ERROR_SUCCESS;
  std::optional<std::string> found;
  if (url_protocol) found = program_name(*wide, protocol);
  RegCloseKey(protocol);
  return found;
}

static bool is_web_mail_or_phone(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}


std::optional<std::filesystem::path> profile_folder_of(const WindowState& window) {
  if (window.description.dataDirectory) {
    std::error_code error;
    auto folder = std::filesystem::absolute(*window.description.dataDirectory, error);
    if (error) return std::nullopt;
    return folder;
  }
  const auto app = window.app.lock();
  if (!app) return std::nullopt;
  auto folder = prepare_web_profile_folder(app->context.config.identifier);
  if (!folder || !*folder) return std::nullopt;
  return **folder;
}

std::shared_ptr<core::ProfileAnswers> profile_answers(
    AppState& app, const std::optional<std::filesystem::path>& folder) {
  if (!app.web_views) app.web_views = std::make_shared<WebViewHost>();
  auto& record = app.web_views->profile_answers[folder.value_or(std::filesystem::path())];
  if (!record) {
    std::optional<std::filesystem::path> file;
    if (folder) file = *folder / std::string(core::answers_file_name);
    record = std::make_shared<core::ProfileAnswers>(core::load_answers(file, std::time(nullptr)));
  }
  return record;
}

void show_question(const std::weak_ptr<WindowState>& window, core::QuestionId id,
                   const core::Question& question) {
  on_loop([window, id, question] {
    const auto alive = window.lock();
    if (!alive) return;
    TwoButtonQuestion dialog;
    dialog.owner = alive->hwnd.load();
    dialog.title = to_utf16(alive->description.title).value_or(std::wstring());
    dialog.question = to_utf16(question.text).value_or(std::wstring());
    dialog.first = to_utf16(question.accept).value_or(std::wstring());
    dialog.second = to_utf16(question.refuse).value_or(std::wstring());
    dialog.verification = to_utf16(question.always).value_or(std::wstring());
    dialog.warning = question.kind == core::QuestionKind::close;
    core::Answer answer;
    if (task_dialog_function() == nullptr) {
      // The second button, refusing, is the default.
      answer.reply = MessageBoxW(dialog.owner, dialog.question.c_str(), dialog.title.c_str(),
                                 MB_OKCANCEL | (dialog.warning ? MB_ICONWARNING : MB_ICONQUESTION) |
                                     MB_DEFBUTTON2) == IDOK
                         ? core::Reply::accepted
                         : core::Reply::refused;
    } else if (const auto given = ask_two_button_question(dialog)) {
      answer.reply = given->pressed == PressedButton::first    ? core::Reply::accepted
                     : given->pressed == PressedButton::second ? core::Reply::refused
                                                               : core::Reply::unanswered;
      answer.always = given->checked;
    }
    // A dialog cannot be taken away while it is up: withdrawn meanwhile, its answer is ignored.
    if (alive->core) core::question_answered(*alive->core, id, answer);
  });
}

void show_notice_bar(HWND window, std::string_view text) {
  if (window == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  const int height = MulDiv(notice_height, static_cast<int>(GetDpiForWindow(window)), 96);
  const auto wide = to_utf16(text).value_or(std::wstring());
  HWND notice = GetDlgItem(window, notice_id);
  if (notice == nullptr) {
    notice = CreateWindowExW(
        0, L"STATIC", wide.c_str(), WS_CHILD | WS_BORDER | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0, 0,
        window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(notice_id)), nullptr, nullptr);
    if (notice == nullptr) return;
    SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  } else {
    SetWindowTextW(notice, wide.c_str());
  }
  // Above the web view, across the top of the window.
  SetWindowPos(notice, HWND_TOP, 0, 0, client.right - client.left, height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void hide_notice_bar(HWND window) {
  if (window == nullptr) return;
  if (HWND notice = GetDlgItem(window, notice_id)) ShowWindow(notice, SW_HIDE);
}

}  // namespace shell::win32

namespace shell::core::system {

std::optional<std::string> program_for_scheme(std::string_view scheme) {
  // Web, mail and phone addresses always have somewhere to go: without a program for them,
  // ShellExecuteExW itself offers to find one.
  if (win32::is_web_mail_or_phone(scheme)) {
    return win32::registered_program(scheme).value_or(std::string());
  }
  return win32::registered_program(scheme);
}

}  // namespace shell::core::system

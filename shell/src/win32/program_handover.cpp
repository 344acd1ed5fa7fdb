// Another program's links on Windows: the registered URL protocol and its program's name, the
// user's "Altijd toestaan" answers in the profile, the question as the app's own dialog, and the
// notice at the top of the window when the user's click opens nothing.
#include "webview.h"
// After webview.h, which brings windows.h.
#include <commctrl.h>
#include <shlwapi.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "shell/handover.h"
#include "shell/opener.h"
#include "shell/web_permission_store.h"

namespace shell::win32 {
namespace {

constexpr int notice_id = 0x4B57;
constexpr UINT notice_shown_ms = 4000;
constexpr int notice_height = 32;  // at 96 dpi
constexpr const wchar_t* answers_file_name = L"web-permissions";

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

std::filesystem::path answers_file(const WindowState& window) {
  if (window.description.dataDirectory)
    return *window.description.dataDirectory / answers_file_name;
  const auto app = window.app.lock();
  if (!app) return {};
  auto folder = prepare_web_profile_folder(app->context.config.identifier);
  if (!folder || !*folder) return {};
  return **folder / answers_file_name;
}

std::string read_answers(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::string text;
  char chunk[4096];
  while (in && text.size() <= max_web_permission_file) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

}  // namespace

std::optional<ProgramForScheme> program_for_scheme(std::string_view scheme) {
  const auto wide = to_utf16(scheme);
  if (!wide || wide->empty()) return std::nullopt;
  HKEY protocol = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide->c_str(), 0, KEY_READ, &protocol) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Only a key marked as a URL protocol takes addresses; a file type of the same name does not.
  DWORD type = 0;
  const bool url_protocol = RegQueryValueExW(protocol, L"URL Protocol", nullptr, &type, nullptr,
                                             nullptr) == ERROR_SUCCESS;
  std::optional<ProgramForScheme> found;
  if (url_protocol) found = ProgramForScheme{program_name(*wide, protocol)};
  RegCloseKey(protocol);
  return found;
}

bool is_program_always_allowed(const WindowState& window, std::string_view initiator,
                               std::string_view scheme) {
  if (window.description.incognito) return false;
  const auto answers = parse_program_answers(read_answers(answers_file(window)));
  return is_program_remembered(answers, initiator, scheme);
}

void always_allow_program(const WindowState& window, std::string_view initiator,
                          std::string_view scheme) {
  if (window.description.incognito) return;
  const auto file = answers_file(window);
  if (file.empty()) return;
  const std::string text = read_answers(file);
  auto answers = parse_program_answers(text);
  remember_program(answers, initiator, scheme);
  // The other lines of the file stay as they were; the program lines are written anew.
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("allow open:") && !line.starts_with("deny open:") && !lines.eof()) {
      kept += line + "\n";
    }
  }
  const std::filesystem::path temporary = file.wstring() + L".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kept << format_program_answers(answers);
    if (!out) return;
  }
  MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool ask_to_open_program(HWND owner, const std::string& title, const std::string& question,
                         const std::string& always, bool& always_chosen) {
  always_chosen = false;
  TwoButtonQuestion dialog;
  dialog.owner = owner;
  dialog.title = to_utf16(title).value_or(std::wstring());
  dialog.question = to_utf16(question).value_or(std::wstring());
  dialog.first = to_utf16(open_button_text).value_or(std::wstring());
  dialog.second = to_utf16(cancel_button_text).value_or(std::wstring());
  dialog.verification = to_utf16(always).value_or(std::wstring());
  if (task_dialog_function() == nullptr) {
    return MessageBoxW(owner, dialog.question.c_str(), dialog.title.c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
  }
  const auto answer = ask_two_button_question(dialog);
  if (!answer || answer->pressed != PressedButton::first) return false;
  always_chosen = answer->checked;
  return true;
}

namespace {

void CALLBACK hide_notice(HWND notice, UINT, UINT_PTR timer, DWORD) {
  KillTimer(notice, timer);
  ShowWindow(notice, SW_HIDE);
}

}  // namespace

void show_link_notice(HWND window) {
  if (window == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  const int height = MulDiv(notice_height, static_cast<int>(GetDpiForWindow(window)), 96);
  HWND notice = GetDlgItem(window, notice_id);
  if (notice == nullptr) {
    const auto text = to_utf16(link_notice_text).value_or(std::wstring());
    notice = CreateWindowExW(
        0, L"STATIC", text.c_str(), WS_CHILD | WS_BORDER | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0, 0,
        window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(notice_id)), nullptr, nullptr);
    if (notice == nullptr) return;
    SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  }
  // Above the web view, across the top of the window; shown again for the full time.
  SetWindowPos(notice, HWND_TOP, 0, 0, client.right - client.left, height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  SetTimer(notice, 1, notice_shown_ms, hide_notice);
}

}  // namespace shell::win32

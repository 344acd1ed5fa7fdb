// Hands an address to the system's default handler through ShellExecuteExW.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <shellapi.h>

#include "shell/opener.h"

namespace shell {

void open_url(std::string_view url) noexcept {
  if (!is_openable_scheme(url)) return;
  // c_str() would cut the text at a NUL and hand over a different address.
  if (url.find('\0') != std::string_view::npos) return;
  try {
    const auto file = win32::to_utf16(url);
    if (!file) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;  // the handler's default action
    info.lpFile = file->c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    (void)ShellExecuteExW(&info);  // failures are dropped; the opened program is not waited for
  } catch (...) {
  }
}

}  // namespace shell

// Hands an address to the system's default handler through ShellExecuteExW.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <shellapi.h>

#include <optional>
#include <string>

#include "shell/opener.h"

namespace shell {
namespace {

void shell_execute(std::string_view url) noexcept {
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

}  // namespace

void open_url(std::string_view url) noexcept {
  // ShellExecuteExW puts the address into the handler's command line as it is: only the
  // prepared form goes, and only as often as the throttle admits.
  const std::optional<std::string> address = next_handover(url);
  if (!address) return;
  // ShellExecuteExW may show the system's own dialog (no program for tel:, say), a modal loop the
  // web view does not support inside its events: there it runs once the event has returned.
  try {
    if (win32::inside_web_view_event() &&
        win32::post_to_loop([text = *address] { shell_execute(text); })) {
      return;
    }
  } catch (...) {
  }
  shell_execute(*address);
}

}  // namespace shell

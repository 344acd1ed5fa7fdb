// Starting the checked installer as a process of its own.
#include <memory>

#include "backend.h"
#include "updates.h"

namespace shell::win32 {
namespace {

// The installer's own switches: silent, and the app started again once it has succeeded.
constexpr const wchar_t* installer_switches = L" /S /START";

}  // namespace

std::expected<void, Error> start_installer(const std::filesystem::path& installer) {
  const std::wstring& path = installer.native();
  // A path with a quote in it cannot be quoted on a command line (nor exist on Windows).
  if (path.empty() || path.find(L'"') != std::wstring::npos || !installer.is_absolute()) {
    return std::unexpected(Error{"the installer's path cannot be started"});
  }
  std::wstring command_line = L"\"" + path + L"\"" + installer_switches;
  const std::wstring folder = installer.parent_path().native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Out of a job this process may be in, where the job allows it, so that closing this process
  // does not end the installer; a job that refuses is tried without.
  BOOL started = FALSE;
  for (const DWORD flags :
       {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB | CREATE_UNICODE_ENVIRONMENT |
                           CREATE_NEW_PROCESS_GROUP),
        static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP)}) {
    started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                             nullptr, folder.c_str(), &startup, &process);
    if (started || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!started) {
    return std::unexpected(
        Error{"cannot start the installer: error " + std::to_string(GetLastError())});
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace shell::win32

// New files, created exclusively: the name is claimed by the creation itself.
#include "shell/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace shell {

std::error_code create_new_file(const std::filesystem::path& path) noexcept {
#ifdef _WIN32
  // CREATE_NEW fails on any existing entry of the name, a link or junction included.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(error), std::system_category()};
  }
  CloseHandle(file);
  return {};
#else
  // O_EXCL with O_CREAT fails on an existing link too, without following it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  close(fd);
  return {};
#endif
}

}  // namespace shell

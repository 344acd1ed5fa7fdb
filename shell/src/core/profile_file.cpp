#include "profile_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace shell::core {
namespace {

constexpr std::string_view replacement_infix = ".new-";
constexpr std::size_t replacement_suffix = 6;

std::optional<std::string> stamp_of(std::time_t now) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &now) != 0) return std::nullopt;
#else
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
#endif
  char stamp[32] = "";
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) return std::nullopt;
  return stamp;
}

#ifdef _WIN32
std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// "XXXXXX" of letters and digits, as mkstemp makes them.
std::string random_suffix() {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string suffix;
  for (std::size_t i = 0; i < replacement_suffix; ++i) {
    suffix += letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(source)];
  }
  return suffix;
}
#endif

}  // namespace

std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& file,
                                                std::time_t now) {
  const auto stamp = stamp_of(now);
  if (!stamp) return std::nullopt;
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = file;
    aside += std::string(".unreadable-") + *stamp + (n == 0 ? "" : "-" + std::to_string(n));
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry of the new name.
    if (MoveFileExW(file.c_str(), aside.c_str(), 0) != 0) return aside;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return std::nullopt;
#else
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return std::nullopt;
#endif
  }
  return std::nullopt;
}

#ifdef _WIN32
std::error_code replace_file(const std::filesystem::path& file, std::string_view text) {
  HANDLE out = INVALID_HANDLE_VALUE;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = file;
    temporary += std::string(replacement_infix) + random_suffix();
    // The profile folder is the user's own; the new file inherits its protection.
    out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  if (out == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::file_exists);
  std::error_code error;
  for (std::size_t written = 0; written < text.size() && !error;) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1U << 20));
    DWORD put = 0;
    if (WriteFile(out, text.data() + written, part, &put, nullptr) == 0) {
      error = last_error();
    } else {
      written += put;
    }
  }
  if (!error && FlushFileBuffers(out) == 0) error = last_error();
  CloseHandle(out);
  if (!error && MoveFileExW(temporary.c_str(), file.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = last_error();
  }
  if (error) DeleteFileW(temporary.c_str());
  return error;
}
#else
std::error_code replace_file(const std::filesystem::path& file, std::string_view text) {
  std::string temporary = file.string() + std::string(replacement_infix) + "XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  for (std::size_t written = 0; written < text.size() && !error;) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno != EINTR) error = {errno, std::generic_category()};
    } else {
      written += static_cast<std::size_t>(put);
    }
  }
  if (!error && fsync(fd) != 0) error = {errno, std::generic_category()};
  if (close(fd) != 0 && !error) error = {errno, std::generic_category()};
  if (!error && rename(temporary.c_str(), file.c_str()) != 0) {
    error = {errno, std::generic_category()};
  }
  if (error) {
    unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with its folder.
  const int folder = open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return {};
}
#endif

void remove_unfinished_replacements(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + std::string(replacement_infix);
  std::error_code error;
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + replacement_suffix && name.starts_with(prefix) &&
        !entry.is_symlink(error) && entry.is_regular_file(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

#ifdef _WIN32
FileText read_small_file(const std::filesystem::path& file, std::size_t limit) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return {{}, error.message()};
  }
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (status.type() != std::filesystem::file_type::regular) return {{}, "not a plain file"};
  const HANDLE in = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return {{}, std::system_category().message(static_cast<int>(code))};
  }
  FileText read_back;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(in, chunk, sizeof chunk, &got, nullptr) == 0) {
      read_back.problem = std::system_category().message(static_cast<int>(GetLastError()));
      break;
    }
    if (got == 0) break;
    read_back.text.append(chunk, got);
    if (read_back.text.size() > limit) {
      read_back.problem = "larger than answers ever are";
      break;
    }
  }
  CloseHandle(in);
  if (read_back.problem) read_back.text.clear();
  return read_back;
}
#else
FileText read_small_file(const std::filesystem::path& file, std::size_t limit) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {{}, errno == ELOOP ? "a link" : std::strerror(errno)};
  }
  FileText read_back;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    read_back.problem = "not a plain file";
  } else if (static_cast<std::uintmax_t>(status.st_size) > limit) {
    read_back.problem = "larger than answers ever are";
  } else {
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got == 0) break;
      if (got < 0 || read_back.text.size() > limit) {
        read_back.problem = got < 0 ? std::strerror(errno) : "larger than answers ever are";
        break;
      }
      read_back.text.append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  if (read_back.problem) read_back.text.clear();
  return read_back;
}
#endif

}  // namespace shell::core

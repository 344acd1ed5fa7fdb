#include "profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace shell::gtk {
namespace {

constexpr std::size_t sqlite_header_size = 100;
// The length is given because the zero byte after the 15 visible characters belongs to the magic;
// without it the view would stop at 15.
constexpr std::string_view sqlite_magic{"SQLite format 3\0", 16};

std::uint32_t big_endian(const unsigned char* bytes, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool entry_exists(const std::filesystem::path& path) {
  // lstat does not follow links, so a dangling link counts as existing too.
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::string> damaged_database(const std::filesystem::path& file) {
  // SQLite mends an interrupted write from these itself.
  for (const char* beside : {"-journal", "-wal"}) {
    std::filesystem::path log = file;
    log += beside;
    if (entry_exists(log)) return std::nullopt;
  }
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a named pipe without a writer
  // from blocking the open before fstat can reject it.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return errno == ELOOP ? "a link" : std::strerror(errno);
  }
  struct stat status {};
  std::array<unsigned char, sqlite_header_size> header{};
  std::optional<std::string> problem;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = "not a plain file";
  } else if (status.st_size == 0) {
    problem = std::nullopt;  // SQLite starts an empty file afresh
  } else if (pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
             std::memcmp(header.data(), sqlite_magic.data(), sqlite_magic.size()) != 0) {
    problem = "no database header";
  } else {
    const std::uint32_t stored_page_size = big_endian(&header[16], 2);
    // 65536 does not fit in the two-byte field, so the format stores it as 1. With a page size of
    // 4096 and 10 pages, any file under 40960 bytes is cut short.
    const std::uint64_t page_size = stored_page_size == 1 ? 65536 : stored_page_size;
    const std::uint32_t change_counter = big_endian(&header[24], 4);
    const std::uint32_t pages = big_endian(&header[28], 4);
    const std::uint32_t valid_for = big_endian(&header[92], 4);
    // The page count is only kept by writers since 3.7.0, and then valid for their change.
    if (pages != 0 && valid_for == change_counter &&
        static_cast<std::uint64_t>(status.st_size) < pages * page_size) {
      problem = "cut short";
    }
  }
  close(fd);
  return problem;
}

}  // namespace shell::gtk

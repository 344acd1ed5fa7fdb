/*
 * Judges a SQLite file by its 100-byte header and its size, moves an entry aside under a free
 * name, and swaps in new text through a temporary file. Nothing is kept in memory between calls;
 * each function works from the path it is given. The temporary names made by the replacement are
 * what the cleanup later matches by prefix and length, so the two must change together.
 */
#include "profile_files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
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

std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& file,
                                                std::time_t now) {
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    return std::nullopt;
  }
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = file;
    // The first try has no number, then "-1" up to "-99" follow; only a taken name leads to
    // another try.
    aside += std::string(".unreadable-") + stamp + (n == 0 ? "" : "-" + std::to_string(n));
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view text) {
  std::string temporary = file.string() + ".new-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  // A write may accept only part: if 6 of 10 bytes go through, the next call starts at byte 6 with
  // 4 left. An interrupted call is repeated unchanged.
  for (std::size_t written = 0; written < text.size() && !error;) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno != EINTR) error = {errno, std::generic_category()};
    } else {
      written += static_cast<std::size_t>(put);
    }
  }
  // The flush must come before the rename, or a power loss could leave the final name on a file
  // whose data never reached the disk.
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

void remove_unfinished_replacements(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".new-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // The 6 stands for the characters mkostemp fills in. Links are excluded separately because
    // is_regular_file looks through them. Must not run during a replacement of the same file,
    // whose temporary file would match.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        entry.is_regular_file(error) && !entry.is_symlink(error)) {
      unlink(entry.path().c_str());
    }
  }
}

}  // namespace shell::gtk

// A small file of the profile that the app alone writes: replaced whole (never a part left after
// a crash), and moved aside, not written over, when it is not as the app writes it.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace shell::core {

// Moves `file` (any kind of entry) to "<file>.unreadable-<YYYYMMDD-HHMMSS>" of `now`, local time,
// with "-1", "-2", ... when that is taken; never over another entry. The new path, or nothing.
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& file,
                                                std::time_t now);

// Replaces `file` with `text`, readable by the user only: written whole to "<file>.new-XXXXXX"
// beside it, flushed to the disk, then renamed over it. Killed at any moment, `file` holds the old
// text or the new, never a part.
std::error_code replace_file(const std::filesystem::path& file, std::string_view text);

// Removes what a replacement of `file` that was killed halfway left beside it.
void remove_unfinished_replacements(const std::filesystem::path& file);

// The text of `file`, or why it cannot be taken as the app's: not a plain file (a folder, a
// link), larger than `limit`, or unreadable. A missing file is no text and no problem.
struct FileText {
  std::string text;
  std::optional<std::string> problem;
};
FileText read_small_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace shell::core

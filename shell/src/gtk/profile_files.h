// Files of the web profile that a crash, a full disk or a copy from another machine may have
// damaged: how to tell, and how to move one aside without losing it. No GLib here.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace shell::gtk {

// Why the SQLite database at `file` cannot be whole, or nothing when it may be (missing, empty,
// or being recovered by SQLite from its journal or write-ahead log beside it): not a plain file,
// no SQLite header, or shorter than the page count its header gives (cut short).
std::optional<std::string> damaged_database(const std::filesystem::path& file);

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

}  // namespace shell::gtk

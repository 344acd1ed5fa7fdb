// Files of the web profile that a crash, a full disk or a copy from another machine may have
// damaged: how to tell a database is whole. No GLib here.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/profile_file.h"

namespace shell::gtk {

// Why the SQLite database at `file` cannot be whole, or nothing when it may be (missing, empty,
// or being recovered by SQLite from its journal or write-ahead log beside it): not a plain file,
// no SQLite header, or shorter than the page count its header gives (cut short).
std::optional<std::string> damaged_database(const std::filesystem::path& file);

// Moving aside and replacing are the core's, shared with the answers file.
using core::keep_aside;
using core::remove_unfinished_replacements;
using core::replace_file;

}  // namespace shell::gtk

// Files the shell creates for the application.
#pragma once

#include <filesystem>
#include <system_error>

namespace shell {

// Creates `path` as a new empty file, only when nothing of that name exists yet, not even a link
// (which is not followed). Atomic: of two callers for one name, one gets the file and the other
// std::errc::file_exists.
std::error_code create_new_file(const std::filesystem::path& path) noexcept;

}  // namespace shell

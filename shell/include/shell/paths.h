// Folders of the current user that the shell knows how to find.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

// The user's Downloads folder, or nothing when it cannot be determined.
std::optional<std::filesystem::path> downloads_folder();

}  // namespace shell

// The user's folders, as the desktop names them (XDG user directories).
#include <glib.h>

#include "shell/paths.h"

namespace shell {

std::optional<std::filesystem::path> downloads_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    if (*folder != '\0') return std::filesystem::path(folder);
  }
  // No XDG entry for it: the conventional place in the home folder.
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace shell

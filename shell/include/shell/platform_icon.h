// The default window icon, read back from the executable's own resources.
#pragma once

#include <optional>

#include "shell/window.h"

namespace shell {

// Windows: icon group 32512 of the running executable at the system's icon size, as RGBA.
// Nothing when it cannot be loaded or read in full. Only the Windows backend provides it; on
// Linux the build embeds the icon instead.
std::optional<Image> load_default_window_icon();

}  // namespace shell

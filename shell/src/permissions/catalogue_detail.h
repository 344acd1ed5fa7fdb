// Inside the permissions library: looking permissions up in the catalogue.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shell/permissions.h"

namespace shell {

// The permissions an identifier inside `area` stands for: one, or the members of the "default"
// set; nothing when the area has no such permission.
std::optional<std::vector<Permission>> expand_permission(const Area& area,
                                                         std::string_view identifier);

}  // namespace shell

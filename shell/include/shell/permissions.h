// The permission model for page commands: capabilities resolved into a grant, and the check.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Filled in by the permissions work; an empty set grants nothing.
struct PermissionSet {
  std::vector<std::string> capabilities;
};

}  // namespace shell

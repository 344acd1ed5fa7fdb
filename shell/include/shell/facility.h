// Facilities: parts of the shell that an application registers, each with the page commands
// it offers through the command bridge.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"

namespace shell {

// A page command's answer: a JSON value on success, an error text otherwise.
using CommandResult = std::expected<std::string, std::string>;
using CommandHandler =
    std::function<CommandResult(std::string_view command, std::string_view json_args)>;

struct Facility {
  std::string name;                   // the area of its commands: "opener"
  std::vector<std::string> commands;  // command names inside the area: "open_url"
  CommandHandler handle;
  std::vector<InitialisationScript> page_scripts;  // scripts it would place in pages
};

}  // namespace shell

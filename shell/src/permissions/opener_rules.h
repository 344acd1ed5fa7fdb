// Inside the permissions library: what the opener facility's page command may open.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace shell {

// The address to hand to the system for an "open_url" call with these JSON arguments
// ({"url": "..."}): the URL Standard's serialization, when the address parses and its scheme is
// one of the openable four. Otherwise the error the page receives.
std::expected<std::string, std::string> opener_url_to_open(std::string_view json_args);

}  // namespace shell

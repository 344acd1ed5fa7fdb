// Hands addresses to the operating system's default handler.
#pragma once

#include <string_view>

#include "shell/facility.h"

namespace shell {

// Only these schemes are ever handed to the system: web addresses, mail and telephone. Anything
// else (file:, custom protocol handlers) could start local programs.
bool is_openable_scheme(std::string_view url) noexcept;

// Asks the default handler to open `url`; does not wait for the program and drops every failure.
// Addresses whose scheme is not openable are dropped.
void open_url(std::string_view url) noexcept;

// The opener facility with its default settings.
Facility opener_facility();

}  // namespace shell

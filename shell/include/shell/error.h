#pragma once

#include <string>
#include <string_view>

namespace shell {

// An error that describes itself as text.
struct Error {
  std::string message;
  std::string_view describe() const noexcept { return message; }
};

// Thrown by the shell after it has written a fatal report to standard error; the
// process entry catches it and exits with status 101.
struct FatalFailure {
  std::string message;
};

}  // namespace shell

#pragma once

#include <cstdint>
#include <source_location>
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

// The fatal report's one line: the message, then the thread and the place in the source that
// raised it, as in "the setup step failed: ... (thread main, src/lib.cpp:244)". `file` is
// written relative to the project's top when it lies under it (source_location gives the
// build machine's absolute path).
std::string fatal_report(std::string_view message, std::string_view thread, std::string_view file,
                         std::uint_least32_t line);

// Writes the fatal report of `message`, raised at `where` on the thread named `thread`, to
// standard error as one line.
void report_fatal(std::string_view message,
                  std::source_location where = std::source_location::current(),
                  std::string_view thread = "main") noexcept;

}  // namespace shell

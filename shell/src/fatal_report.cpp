// The fatal report's form, one for every place that ends the program.
#include <cstdio>
#include <string>

#include "shell/error.h"

namespace shell {

namespace {

// The project's top, with a trailing "/" (KW_SOURCE_TOP is set by the build).
constexpr std::string_view source_top = KW_SOURCE_TOP;

std::string with_forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

std::string fatal_report(std::string_view message, std::string_view thread, std::string_view file,
                         std::uint_least32_t line) {
  std::string path = with_forward_slashes(file);
  const std::string top = with_forward_slashes(source_top);
  if (path.size() > top.size() && path.starts_with(top)) path.erase(0, top.size());
  std::string out(message);
  out.append(" (thread ").append(thread).append(", ").append(path).append(":");
  out.append(std::to_string(line)).append(")");
  return out;
}

void report_fatal(std::string_view message, std::source_location where,
                  std::string_view thread) noexcept {
  try {
    const std::string report =
        fatal_report(message, thread, where.file_name(), where.line()) + '\n';
    std::fwrite(report.data(), 1, report.size(), stderr);
  } catch (...) {
    // Out of memory: the message alone, still on a line of its own.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
}

}  // namespace shell

// Reads one case per line from standard input, "<hex input>" or "<hex input> <hex base>" (the
// UTF-8 bytes in hexadecimal), and writes one line per case: "ok", href, host, pathname and 1 or
// 0 for an opaque path, separated by tabs; or "failure", tab, the error's description. Fed by
// differential.mjs, which compares the lines with Node's URL.
#include <iostream>
#include <optional>
#include <string>

#include "shell/url.h"

namespace {

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const auto input = from_hex(std::string_view(line).substr(0, space));
    std::optional<std::string> base;
    if (space != std::string::npos) base = from_hex(std::string_view(line).substr(space + 1));
    if (!input || (space != std::string::npos && !base)) {
      std::cerr << "malformed line: " << line << '\n';
      return 2;
    }
    const auto url = base ? shell::Url::parse(*input, *base) : shell::Url::parse(*input);
    if (url) {
      out.append("ok\t").append(url->href()).append("\t").append(url->host());
      out.append("\t").append(url->pathname());
      out.append(url->has_opaque_path() ? "\t1\n" : "\t0\n");
    } else {
      out.append("failure\t").append(shell::describe(url.error())).append("\n");
    }
    if (out.size() > (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  return std::cout ? 0 : 1;
}

// Prints the application's page guard script byte for byte, so that the Chromium tests inject the
// very text the application ships.
#include <cstdio>

#include "lib.h"

int main() {
  const std::size_t written =
      std::fwrite(page_guard_script.data(), 1, page_guard_script.size(), stdout);
  return written == page_guard_script.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

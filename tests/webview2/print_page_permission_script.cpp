// Prints the WebView2 backend's permission script byte for byte, so that the Chromium test
// injects the very text the backend adds.
#include <cstdio>

#include "webview_permission_rules.h"

int main() {
  const auto& script = shell::win32::page_permission_script;
  const std::size_t written = std::fwrite(script.data(), 1, script.size(), stdout);
  return written == script.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

// The command bridge on arbitrary page messages: never a crash, always a reply that is JSON, and
// the JSON reader's output reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "shell/permissions.h"

namespace {

const shell::PermissionSet& permissions() {
  static const shell::PermissionSet set = [] {
    shell::PermissionSet s;
    s.capabilities = {{"fuzz",
                       {"main"},
                       {},
                       true,
                       {"https://kringwijzer.nl/*"},
                       {"opener:default", "core:window:allow-set-title"},
                       {}}};
    s.grant = shell::resolve_grant(s.capabilities, "linux").value();
    return s;
  }();
  return set;
}

// Echoes its arguments: what the bridge hands a facility must be JSON as well.
const shell::Facility echo{"opener",
                           {"open_url", "open_path"},
                           [](std::string_view, std::string_view args) -> shell::CommandResult {
                             return std::string(args);
                           },
                           {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  for (const bool local : {false, true}) {
    const shell::CallSite site{"main", "main", local, "https://kringwijzer.nl/"};
    const shell::BridgeReply reply =
        shell::handle_bridge_message(message, site, permissions(), {&echo, 1});
    if (!shell::json::parse(shell::serialize_bridge_reply(reply))) std::abort();
  }
  if (const auto value = shell::json::parse(message)) {
    const std::string once = shell::json::serialize(*value);
    const auto again = shell::json::parse(once);
    if (!again || shell::json::serialize(*again) != once) std::abort();
  }
  return 0;
}

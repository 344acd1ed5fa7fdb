// The opener facility's page commands. Only open_url can do anything, and only for web, mail
// and telephone addresses; pages never open files or folders.
#include <string>

#include "json.h"
#include "opener_rules.h"
#include "shell/opener.h"
#include "shell/url.h"

namespace shell {

std::expected<std::string, std::string> opener_url_to_open(std::string_view json_args) {
  auto args = json::parse(json_args);
  const auto* object = args ? std::get_if<json::Object>(&args->data) : nullptr;
  if (object == nullptr) return std::unexpected(std::string("opener.open_url: arguments missing"));
  const json::Value* url = json::find(*object, "url");
  const auto* text = url ? std::get_if<std::string>(&url->data) : nullptr;
  if (text == nullptr)
    return std::unexpected(std::string("opener.open_url: \"url\" is not a text"));
  if (const json::Value* with = json::find(*object, "with");
      with != nullptr && !std::holds_alternative<std::nullptr_t>(with->data)) {
    return std::unexpected(
        std::string("opener.open_url: the address goes to the system's default program; "
                    "another program cannot be chosen"));
  }
  auto parsed = Url::parse(*text);
  if (!parsed) {
    return std::unexpected("opener.open_url: not a valid address: " +
                           std::string(describe(parsed.error())));
  }
  if (!is_openable_scheme(parsed->href())) {
    return std::unexpected(
        "opener.open_url: only http, https, mailto and tel addresses are "
        "opened, not " +
        std::string(parsed->protocol()));
  }
  return std::string(parsed->href());
}

Facility opener_facility() {
  Facility facility;
  facility.name = "opener";
  facility.commands = {"open_url", "open_path", "reveal_item_in_dir"};
  facility.handle = [](std::string_view command, std::string_view json_args) -> CommandResult {
    if (command == "open_url") {
      auto href = opener_url_to_open(json_args);
      if (!href) return std::unexpected(std::move(href.error()));
      open_url(*href);
      return std::string("null");
    }
    if (command == "open_path" || command == "reveal_item_in_dir") {
      return std::unexpected("opener." + std::string(command) +
                             ": this application never lets pages open files or folders");
    }
    return std::unexpected("command opener." + std::string(command) + " not found");
  };
  // No link-click page script: with the empty grant its open request would be refused, so such
  // clicks would open nothing at all; without it they reach the new-window handling instead.
  facility.page_scripts = {};
  return facility;
}

}  // namespace shell

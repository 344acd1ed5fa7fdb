// The command bridge: one page message in, one reply out. The permission check comes before
// anything runs.
#include <algorithm>
#include <exception>
#include <string>

#include "json.h"
#include "shell/permissions.h"

namespace shell {
namespace {

// Page-supplied names are echoed in errors; keep them short.
constexpr std::size_t echoed_name_limit = 200;

// The cut counts bytes, so a 250-byte name becomes its first 200 bytes plus "...", 203 in all. It
// may fall inside a UTF-8 sequence; json::quote replaces the broken bytes when the reply is
// written.
std::string shown(std::string_view name) {
  if (name.size() <= echoed_name_limit) return std::string(name);
  return std::string(name.substr(0, echoed_name_limit)) + "...";
}

std::unexpected<std::string> malformed(std::string_view why) {
  return std::unexpected("malformed message: " + std::string(why));
}

std::unexpected<std::string> not_allowed(std::string_view command) {
  return std::unexpected("command " + shown(command) + " is not allowed by the permission set");
}

// Returns a pointer into the caller's span, so it is valid only as long as those facilities are.
// With two facilities of one name the first wins.
const Facility* find_facility(std::span<const Facility> facilities, std::string_view area) {
  for (const Facility& facility : facilities) {
    if (facility.name == area) return &facility;
  }
  return nullptr;
}

bool lists(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool lists(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every scope names one string argument; a value passes when an allow pattern of the scopes for
// that argument matches it (or none has allow patterns) and no deny pattern does.
bool within_scopes(const std::vector<const Scope*>& scopes, const json::Object& args) {
  for (const Scope* scope : scopes) {
    const json::Value* value = json::find(args, scope->argument);
    const std::string* text = value ? std::get_if<std::string>(&value->data) : nullptr;
    // A scoped argument that is absent or not a string fails, even when the scope has only deny
    // patterns.
    if (text == nullptr) return false;
    bool any_allow = false;
    bool allowed = false;
    for (const Scope* other : scopes) {
      if (other->argument != scope->argument) continue;
      for (const std::string& pattern : other->deny) {
        // A deny match ends the check at once, whatever allow patterns have matched before it.
        if (label_matches(pattern, *text)) return false;
      }
      for (const std::string& pattern : other->allow) {
        any_allow = true;
        allowed = allowed || label_matches(pattern, *text);
      }
    }
    if (any_allow && !allowed) return false;
  }
  return true;
}

// Owns its strings and arguments, so it outlives the parsed message. Without an "args" member
// `args` stays an empty object.
struct Call {
  std::optional<std::uint64_t> id;
  std::string command;
  json::Object args;
};

// Any failure here loses the id as well, even one already read, so the reply to a malformed
// message carries none.
std::expected<Call, std::string> read_call(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed) return malformed(parsed.error());
  auto* object = std::get_if<json::Object>(&parsed->data);
  if (object == nullptr) return malformed("not a JSON object");

  Call call;
  for (json::Member& member : *object) {
    if (member.name == "command") {
      auto* command = std::get_if<std::string>(&member.value.data);
      if (command == nullptr) return malformed("\"command\" is not a text");
      call.command = std::move(*command);
    } else if (member.name == "args") {
      auto* args = std::get_if<json::Object>(&member.value.data);
      if (args == nullptr) return malformed("\"args\" is not an object");
      call.args = std::move(*args);
    } else if (member.name == "id") {
      auto* number = std::get_if<json::Number>(&member.value.data);
      // A value that is not a number takes the same path as a number as_index refuses, such as -1,
      // 1.5 or 1e3.
      auto id = number ? json::as_index(*number) : std::nullopt;
      if (!id) return malformed("\"id\" is not a non-negative whole number below 2^53");
      call.id = id;
    } else {
      return malformed("unknown member " + json::quote(shown(member.name)));
    }
  }
  // The loop moved values out of the object but left the member names, so this lookup still works.
  // An empty "command" passes here and is later answered with "not found".
  if (json::find(*object, "command") == nullptr) return malformed("no \"command\"");
  return call;
}

}  // namespace

// Each step returns early with an error: size, form, known command, permission, argument scopes,
// available handler. Only then does the handler run. From a successful read_call on, the reply
// carries the caller's id.
BridgeReply handle_bridge_message(std::string_view message, const CallSite& site,
                                  const PermissionSet& permissions,
                                  std::span<const Facility> facilities) {
  // Comes before parsing, so the work spent on a message is bounded by its permitted size.
  if (message.size() > bridge_message_limit) {
    return {std::nullopt,
            std::unexpected("message too large: " + std::to_string(message.size()) +
                            " bytes, the limit is " + std::to_string(bridge_message_limit))};
  }
  auto call = read_call(message);
  if (!call) return {std::nullopt, std::unexpected(std::move(call.error()))};
  BridgeReply reply{call->id, std::string("null")};

  // `area` and `name` below are views into this string. It must stay unchanged until the end; only
  // `args` is moved out of the call.
  const std::string& command = call->command;
  // The first dot splits: "window.set_title" gives "window" and "set_title", while "a.b.c" gives
  // "a" and "b.c". Without a dot both parts are empty and the command is not known.
  const std::size_t dot = command.find('.');
  const std::string_view area =
      dot == std::string::npos ? std::string_view() : std::string_view(command).substr(0, dot);
  const std::string_view name =
      dot == std::string::npos ? std::string_view() : std::string_view(command).substr(dot + 1);

  // Known: a command of a shell area in the catalogue, or of a registered facility.
  const Area* catalogued = find_area(area);
  const Facility* facility = find_facility(facilities, area);
  const bool known =
      !area.empty() && ((catalogued != nullptr && lists(catalogued->commands, name)) ||
                        (facility != nullptr && lists(facility->commands, name)));
  if (!known) {
    reply.result = std::unexpected("command " + shown(command) + " not found");
    return reply;
  }

  // A facility outside the catalogue carries commands of the application's own; the grant says
  // whether those are checked at all.
  const bool application_command = catalogued == nullptr;
  // The unchecked case yields no scopes either, so within_scopes lets its arguments through.
  // Catalogue areas, the opener included, go through check_command whatever the grant's flag says.
  const CheckResult check = application_command && !permissions.grant.app_command_check
                                ? CheckResult{true, {}}
                                : check_command(permissions.grant, command, site);
  if (!check.allowed) {
    reply.result = not_allowed(command);
    return reply;
  }
  if (!within_scopes(check.scopes, call->args)) {
    reply.result = std::unexpected("command " + shown(command) +
                                   " is not allowed by the permission set for these arguments");
    return reply;
  }
  // A catalogued command is known even when no facility implements it, so this can still fail.
  // Coming after the permission check, it tells a page without permission nothing about what is
  // available.
  if (facility == nullptr || !facility->handle || !lists(facility->commands, name)) {
    reply.result = std::unexpected("command " + shown(command) + " is not available in this shell");
    return reply;
  }
  try {
    // The handler gets the arguments as freshly written JSON text, "{}" when the message had none.
    reply.result = facility->handle(name, json::serialize(json::Value{std::move(call->args)}));
  } catch (const std::exception& failure) {
    reply.result = std::unexpected("command " + shown(command) + " failed: " + failure.what());
  } catch (...) {
    reply.result = std::unexpected("command " + shown(command) + " failed");
  }
  // serialize_bridge_reply inserts the answer unquoted, so text that is not one JSON value would
  // break the whole reply.
  if (reply.result && !json::parse(*reply.result)) {
    reply.result = std::unexpected("command " + shown(command) + " answered with no JSON value");
  }
  return reply;
}

// Writes either "ok" or "error", never both: id 7 with the result null gives {"id":7,"ok":null}.
// The result goes in as it stands, the error text through json::quote.
std::string serialize_bridge_reply(const BridgeReply& reply) {
  std::string out = "{";
  if (reply.id) out += "\"id\":" + std::to_string(*reply.id) + ",";
  if (reply.result) {
    out += "\"ok\":" + *reply.result;
  } else {
    out += "\"error\":" + json::quote(reply.result.error());
  }
  out += "}";
  return out;
}

}  // namespace shell

// The command bridge: one page message in, one reply out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_context.h"
#include "handover_record.h"
#include "json.h"
#include "shell/opener.h"
#include "shell/permissions.h"

namespace {

namespace json = shell::json;

const shell::CallSite site_page{"main", "main", false, "https://kringwijzer.nl/"};
const shell::CallSite offline_page{"main", "main", true, "app://localhost/index.html"};

// Taken from the context the application itself builds, not written out here, so a permission
// added to the application shows up as a failing refusal test.
shell::PermissionSet application_permissions() {
  return build_application_context(builtin_pages()).permissions;
}

// A permission set with one capability for window "main", for tests that need a call to get past
// the permission check. If a name in `permissions` cannot be resolved, value() throws and the test
// fails there instead of running with a partial grant.
shell::PermissionSet granting(std::vector<std::string> permissions) {
  shell::PermissionSet set;
  set.capabilities = {
      {"test", {"main"}, {}, true, {"https://kringwijzer.nl/*"}, std::move(permissions), {}}};
  // The grant is derived from the capabilities, so they must be filled in first; resolved earlier,
  // it would allow nothing.
  set.grant = shell::resolve_grant(set.capabilities, "linux").value();
  return set;
}

// Gives one comparable text for either outcome. A success is wrapped, as in "<success: null>", so
// that it cannot equal an expected error and the failure output shows what came back.
std::string error_of(const shell::BridgeReply& reply) {
  return reply.result.has_value() ? "<success: " + *reply.result + ">" : reply.result.error();
}

// The application's own set allows no command, so existing commands are refused by name, from the
// site and from the local page alike, with or without "args" and "id".
TEST(Bridge, RefusedCallsNameTheCommand) {
  const auto permissions = application_permissions();
  const std::vector<shell::Facility> facilities = {shell::opener_facility()};
  // The record is shared by all tests in this program, so it is emptied before a test relies on
  // its contents.
  handed_over().clear();
  for (const char* message : {R"({"command":"window.set_title","args":{"title":"x"},"id":3})",
                              R"({"command":"event.listen","args":{"event":"x"}})",
                              R"({"command":"path.resolve"})", R"({"command":"app.version"})",
                              R"({"command":"opener.open_url","args":{"url":"https://x.nl/"}})"}) {
    for (const shell::CallSite& site : {site_page, offline_page}) {
      const auto reply = shell::handle_bridge_message(message, site, permissions, facilities);
      // Serializing the string gives the name with its quotes: "app.version" is 13 characters
      // long, and the substr below keeps the 11 from position 1. This works because none of these
      // names needs an escape.
      const std::string command = json::serialize(
          *json::find(std::get<json::Object>(json::parse(message)->data), "command"));
      const std::string name = command.substr(1, command.size() - 2);
      EXPECT_EQ(error_of(reply), "command " + name + " is not allowed by the permission set")
          << message;
    }
  }
  // The opener is registered here and one message calls it, so an empty record shows that the
  // refusal came before the facility ran.
  EXPECT_TRUE(handed_over().empty());
  // A refusal still carries the id of its call, which lets the page match the two.
  const auto reply = shell::handle_bridge_message(R"({"command":"window.set_title","id":3})",
                                                  site_page, permissions, facilities);
  EXPECT_EQ(reply.id, 3u);
}

// The permission set allows nothing, yet the answer is "not found" and not "not allowed": whether
// a command exists is settled before permissions are. The names cover an unknown area, an unknown
// command in a known area, a missing half, a different case and a third part.
TEST(Bridge, CommandsWithoutAreaAreNotFound) {
  const auto permissions = application_permissions();
  const std::vector<shell::Facility> facilities = {shell::opener_facility()};
  for (const char* command :
       {"do_thing", "nope.thing", "window.no_such_command", "opener.no_such_command", "",
        ".set_title", "window.", "window", "Window.set_title", "window.set_title.x"}) {
    // quote() adds the quotation marks and escapes. The empty name becomes {"command":""}, and its
    // expected error has two spaces in a row.
    const std::string message = R"({"command":)" + json::quote(command) + "}";
    const auto reply = shell::handle_bridge_message(message, site_page, permissions, facilities);
    EXPECT_EQ(error_of(reply), "command " + std::string(command) + " not found") << message;
  }
}

// The opener is granted and registered on purpose: if one of these messages were accepted, it
// would not be stopped by the permission check and the error text would differ.
TEST(Bridge, MalformedMessagesAreRefused) {
  const auto permissions = granting({"opener:allow-open-url"});
  const std::vector<shell::Facility> facilities = {shell::opener_facility()};
  // One hundred levels, well past the 64 that the Json tests show to be readable.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Wrong shapes, wrong member types, broken JSON and bad bytes. The id 9007199254740992 is 2^53,
  // from where a double no longer tells neighbouring integers apart. Control and non-UTF-8 bytes
  // stand in ordinary literals between the raw ones, since a raw literal would keep "\x01" as four
  // characters. The last case appends its NUL to a std::string because a plain C string would end
  // before it.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"("opener.open_url")",
      "null",
      R"({"command":5})",
      R"({"command":"opener.open_url","args":[]})",
      R"({"command":"opener.open_url","args":"{}"})",
      R"({"command":"opener.open_url","id":-1})",
      R"({"command":"opener.open_url","id":1.5})",
      R"({"command":"opener.open_url","id":"7"})",
      R"({"command":"opener.open_url","id":9007199254740992})",
      R"({"command":"opener.open_url","callback":1})",
      R"({"args":{}})",
      R"({"command":"opener.open_url",})",
      R"({"command":"a","command":"opener.open_url"})",
      R"({"command":"opener.open_url"} {})",
      R"({'command':'opener.open_url'})",
      R"({"command":"opener.open_url","args":{"url":"https://x.nl/"}})"
      "\x01",
      R"({"command":"opener.open_url","args":{"url":")"
      "\xff"
      R"("}})",
      R"({"command":"opener.open_url","args":{"url":"\ud800"}})",
      R"({"command":"opener.open_url","args":{"url":"a)"
      "\n"
      R"("}})",
      R"({"command":"opener.open_url","args":{"url":"\x"}})",
      R"({"command":"opener.open_url","args":{"n":01}})",
      R"({"command":"opener.open_url","args":{"n":1.}})",
      R"({"command":"opener.open_url","args":{"n":NaN}})",
      R"({"command":"opener.open_url","args":{"deep":)" + deep + "}}",
      std::string(R"({"command":"opener.open_url"})") + '\0',
  };
  handed_over().clear();
  for (const std::string& message : cases) {
    const auto reply = shell::handle_bridge_message(message, site_page, permissions, facilities);
    EXPECT_TRUE(error_of(reply).starts_with("malformed message: "))
        << message << " -> " << error_of(reply);
    // Ids such as -1, 1.5 and "7" are not echoed either; a message that cannot be read has no id
    // to answer to.
    EXPECT_FALSE(reply.id.has_value()) << message;
  }
  EXPECT_TRUE(handed_over().empty());
}

// Tests both sides of the size limit with messages that are valid JSON, so that nothing but their
// length can make the difference.
TEST(Bridge, OversizedMessagesAreRefusedUnread) {
  const auto permissions = application_permissions();
  const std::string head = R"({"command":"window.set_title","args":{"title":")";
  const std::string tail = R"("}})";
  // Head and tail take 47 and 3 bytes, so 65486 filler bytes bring the message to exactly 65536.
  std::string at_limit =
      head + std::string(shell::bridge_message_limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), shell::bridge_message_limit);
  // An answer that names the command proves that a message of exactly the limit is still parsed.
  EXPECT_EQ(error_of(shell::handle_bridge_message(at_limit, site_page, permissions, {})),
            "command window.set_title is not allowed by the permission set");
  const std::string over = head + std::string(shell::bridge_message_limit, 'x') + tail;
  EXPECT_TRUE(error_of(shell::handle_bridge_message(over, site_page, permissions, {}))
                  .starts_with("message too large"));
  // 64 KiB: room for any call of this shell, and little to read on the event-loop thread.
  at_limit.insert(head.size(), "x");
  // The extra byte went inside the title, so the text is still well-formed and one byte decides:
  // 65537 is refused where 65536 was read.
  EXPECT_EQ(error_of(shell::handle_bridge_message(at_limit, site_page, permissions, {})),
            "message too large: 65537 bytes, the limit is 65536");
}

// With a grant that allows the opener, its command runs; the scope and the facility's own rule
// keep everything but web, mail and phone addresses from the system.
TEST(Bridge, GrantedOpenerCallsReachTheFacility) {
  const std::vector<shell::Facility> facilities = {shell::opener_facility()};
  struct Case {
    // Printed with each failure, because all rows share the same assertions.
    const char* what;
    std::vector<std::string> permissions;
    shell::CallSite site;
    const char* url;
    bool opened;
  };
  // The two file rows test different barriers: opener:default brings a scope that leaves file
  // addresses out, while opener:allow-open-url has none, so there the facility itself must refuse.
  // In the last row a deny wins over the allow of the default set.
  const Case cases[] = {
      {"default set, https", {"opener:default"}, site_page, "https://example.com/", true},
      {"default set, mailto", {"opener:default"}, site_page, "mailto:a@b.nl", true},
      {"default set, file", {"opener:default"}, site_page, "file:///etc/passwd", false},
      {"default set, javascript", {"opener:default"}, site_page, "javascript:alert(1)", false},
      {"command without scope, file",
       {"opener:allow-open-url"},
       site_page,
       "file:///etc/passwd",
       false},
      {"command without scope, https", {"opener:allow-open-url"}, site_page, "https://x.nl/", true},
      {"local origin granted too", {"opener:allow-open-url"}, offline_page, "https://x.nl/", true},
      {"page outside the grant",
       {"opener:default"},
       shell::CallSite{"main", "main", false, "https://evil.example/"},
       "https://x.nl/",
       false},
      {"denied", {"opener:default", "opener:deny-open-url"}, site_page, "https://x.nl/", false},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so that a count of 1 below belongs to this call and not to an earlier
    // one.
    handed_over().clear();
    const std::string message =
        R"({"command":"opener.open_url","args":{"url":)" + json::quote(c.url) + R"(},"id":41})";
    const auto reply =
        shell::handle_bridge_message(message, c.site, granting(c.permissions), facilities);
    // Checked before the outcome, as successes and refusals both have to return the id.
    EXPECT_EQ(reply.id, 41u) << c.what;
    if (c.opened) {
      // The command has no value to give back, so its success is the JSON text null.
      EXPECT_EQ(reply.result, "null") << c.what << ": " << error_of(reply);
      EXPECT_EQ(handed_over().size(), 1u) << c.what;
    } else {
      EXPECT_FALSE(reply.result.has_value()) << c.what;
      // An error reply alone would not prove that nothing was opened; the record has to stay empty
      // too.
      EXPECT_TRUE(handed_over().empty()) << c.what;
    }
  }
}

// The grant allows the command here, so the refusal has to come from the opener facility. Only the
// telling part of its message is compared.
TEST(Bridge, GrantedOpenPathIsStillRefused) {
  const std::vector<shell::Facility> facilities = {shell::opener_facility()};
  const auto reply = shell::handle_bridge_message(
      R"({"command":"opener.open_path","args":{"path":"/etc/passwd"}})", site_page,
      granting({"opener:allow-open-path"}), facilities);
  EXPECT_NE(error_of(reply).find("never lets pages open files or folders"), std::string::npos)
      << error_of(reply);
}

TEST(Bridge, FacilityFailuresBecomeErrors) {
  const auto throwing =
      shell::Facility{"opener",
                      {"open_url"},
                      [](std::string_view, std::string_view) -> shell::CommandResult {
                        // The exception has to be caught in the bridge; its what() text ends up in
                        // the reply.
                        throw std::runtime_error("boom");
                      },
                      {}};
  const auto garbage = shell::Facility{
      "opener",
      {"open_url"},
      [](std::string_view, std::string_view) -> shell::CommandResult { return "{not json"; },
      {}};
  // Returns its arguments unchanged, which makes visible exactly what text the bridge passes to a
  // handler.
  const auto echo =
      shell::Facility{"opener",
                      {"open_url"},
                      [](std::string_view, std::string_view args) -> shell::CommandResult {
                        return std::string(args);
                      },
                      {}};
  const auto permissions = granting({"opener:allow-open-url"});
  const std::string message =
      R"({"command":"opener.open_url","args":{"url":"https://x.nl/","n":[1,2.5e3,true,null]}})";
  // The pointer and count make a list of one facility without copying it.
  EXPECT_EQ(error_of(shell::handle_bridge_message(message, site_page, permissions, {&throwing, 1})),
            "command opener.open_url failed: boom");
  EXPECT_EQ(error_of(shell::handle_bridge_message(message, site_page, permissions, {&garbage, 1})),
            "command opener.open_url answered with no JSON value");
  // The number keeps its spelling: 2.5e3 does not turn into 2500 on the way to the handler and
  // back.
  EXPECT_EQ(shell::handle_bridge_message(message, site_page, permissions, {&echo, 1}).result,
            R"({"url":"https://x.nl/","n":[1,2.5e3,true,null]})");
  // A granted shell command that no facility implements.
  EXPECT_EQ(error_of(shell::handle_bridge_message(R"({"command":"window.set_title"})", site_page,
                                                  granting({"core:window:allow-set-title"}), {})),
            "command window.set_title is not available in this shell");
}

// Commands of a facility outside the catalogue are the application's own: the grant's
// app-command check decides whether they are checked at all.
TEST(Bridge, ApplicationCommandsFollowTheAppCommandCheck) {
  // Counts the handler's runs, to tell a call that was refused from one that ran and then failed.
  int runs = 0;
  const shell::Facility notes{"notes",
                              {"add"},
                              [&runs](std::string_view, std::string_view) -> shell::CommandResult {
                                ++runs;
                                return std::string("true");
                              },
                              {}};
  // Nothing is granted here, and the command runs all the same because app_command_check is off by
  // default.
  shell::PermissionSet unchecked;
  EXPECT_EQ(
      shell::handle_bridge_message(R"({"command":"notes.add"})", site_page, unchecked, {&notes, 1})
          .result,
      "true");
  // The same empty grant with the check on: the command now needs a permission, and there is none.
  shell::PermissionSet checked;
  checked.grant.app_command_check = true;
  EXPECT_EQ(error_of(shell::handle_bridge_message(R"({"command":"notes.add"})", site_page, checked,
                                                  {&notes, 1})),
            "command notes.add is not allowed by the permission set");
  // One run for two calls: the refused one never reached the handler.
  EXPECT_EQ(runs, 1);
  // Unregistered, the same command is not found.
  EXPECT_EQ(error_of(shell::handle_bridge_message(R"({"command":"notes.add"})", site_page,
                                                  unchecked, {})),
            "command notes.add not found");
}

TEST(Bridge, RepliesSerializeToJson) {
  struct Case {
    shell::BridgeReply reply;
    const char* json;
  };
  const Case cases[] = {
      {{7, std::string("null")}, R"({"id":7,"ok":null})"},
      {{std::nullopt, std::string(R"({"a":[1]})")}, R"({"ok":{"a":[1]}})"},
      {{1, std::unexpected(std::string("command \"x\"\nnot found"))},
       R"({"id":1,"error":"command \"x\"\nnot found"})"},
      {{std::nullopt, std::unexpected(std::string("bad \xff byte\x01"))},
       R"({"error":"bad \ufffd byte\u0001"})"},
  };
  for (const Case& c : cases) {
    const std::string text = shell::serialize_bridge_reply(c.reply);
    EXPECT_EQ(text, c.json);
    // Read back with the strict parser, in case an expected text above is itself no valid JSON.
    EXPECT_TRUE(json::parse(text).has_value()) << text;
  }
}

TEST(Json, ReadsStrictly) {
  const auto value = json::parse(
      R"( {"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":[-0,1e-2,3.25E+1],"t":true,"f":false,"z":null} )");
  ASSERT_TRUE(value.has_value()) << value.error();
  const auto& object = std::get<json::Object>(value->data);
  EXPECT_EQ(std::get<std::string>(json::find(object, "s")->data),
            "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(json::serialize(*value), R"({"s":"a\"\\/\u0008\u000c\n\r\t)"
                                     "\xc3\xa9\xf0\x9f\x98\x80"
                                     R"(","n":[-0,1e-2,3.25E+1],"t":true,"f":false,"z":null})");
  // Depth: 64 levels are read, 65 are not.
  EXPECT_TRUE(json::parse(std::string(64, '[') + std::string(64, ']')).has_value());
  EXPECT_FALSE(json::parse(std::string(65, '[') + std::string(65, ']')).has_value());
  // In turn: an overlong "/", the surrogate U+D800, U+110000 just past the last code point, and a
  // three-byte character cut after two.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(json::parse("\"" + std::string(bad) + "\"").has_value()) << "overlong/surrogate";
  }
}

// An object of `count` members named by `name(i)`, each with the value 0.
std::string object_of(std::size_t count, const std::function<std::string(std::size_t)>& name) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    // The comma goes before every member but the first, so a count of 0 gives "{}".
    if (i != 0) text += ',';
    text += json::quote(name(i)) + ":0";
  }
  return text + "}";
}

// Gives m0, m1, m2 and so on: a different name for each index.
std::string numbered(std::size_t i) { return "m" + std::to_string(i); }

TEST(Json, RefusesDuplicateNamesAnywhereInAnObject) {
  struct Case {
    std::string text;
    bool read;
  };
  // Names are compared exactly, so "A", "a " and the empty name differ from "a". Each object is
  // judged by itself: nested objects and array elements may reuse a name, but a repeat deep inside
  // refuses the whole text. In the generated rows one index is given another's name, for example
  // member 999 the name m0.
  const std::vector<Case> cases = {
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"a":10})", false},
      {R"({"a":1,"a":2})", false},  // the same name once the escape is read
      {R"({"a":1,"A":2,"a ":3,"":4})", true},
      {R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3},{"a":4}]})", true},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"([{"a":1},{"a":1,"a":1}])", false},
      // Among many members: the first and the last, the last two, two in the middle.
      {object_of(1000, [](std::size_t i) { return i == 999 ? numbered(0) : numbered(i); }),
       false},
      {object_of(1000, [](std::size_t i) { return i == 999 ? numbered(998) : numbered(i); }),
       false},
      {object_of(1000, [](std::size_t i) { return i == 700 ? numbered(300) : numbered(i); }),
       false},
      {object_of(1000, numbered), true},
  };
  for (const Case& c : cases) {
    const auto value = json::parse(c.text);
    EXPECT_EQ(value.has_value(), c.read) << c.text.substr(0, 80);
    // The reason is checked only when the text was refused as expected; error() may not be called
    // on a successful result.
    if (!c.read && !value) {
      EXPECT_TRUE(value.error().starts_with("duplicate member name")) << value.error();
    }
  }
}

TEST(Json, ReadsObjectsOfUpTo1024Members) {
  // The bound is inclusive: 1024 members are read, and one more is refused for its count, not as a
  // syntax error.
  EXPECT_TRUE(json::parse(object_of(1024, numbered)).has_value());
  const auto over = json::parse(object_of(1025, numbered));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().starts_with("too many members")) << over.error();
  // The bound is per object: members of nested objects do not add up.
  const std::string inner = object_of(1000, numbered);
  // Two thousand members in the inner objects together, yet no single object goes over 1024.
  EXPECT_TRUE(json::parse(R"({"a":)" + inner + R"(,"b":)" + inner + "}").has_value());
  // Limits takes the depth first and the member count second; with a count of 10, eleven members
  // are too many.
  const auto limited = json::parse(object_of(11, numbered), json::Limits{64, 10});
  EXPECT_FALSE(limited.has_value());
}

}  // namespace

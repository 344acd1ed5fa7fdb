// Which web permissions a page may ask for: the main window's hook through the real URL parser.
#include <gtest/gtest.h>

#include <string>

#include "lib.h"

namespace {

using shell::WebPermissionAnswer;
using shell::WebPermissionKind;

struct PermissionCase {
  WebPermissionKind kind;
  const char* origin;
  WebPermissionAnswer answer;
};

constexpr auto ask = WebPermissionAnswer::ask_user;
constexpr auto allow = WebPermissionAnswer::allow;
constexpr auto deny = WebPermissionAnswer::deny;

constexpr PermissionCase permission_cases[] = {
    // The site's own pages ask the user, with or without www, whatever the path.
    {WebPermissionKind::notifications, "https://kringwijzer.nl", ask},
    {WebPermissionKind::camera, "https://kringwijzer.nl/leden/profiel?foto=1", ask},
    {WebPermissionKind::microphone, "https://www.kringwijzer.nl/", ask},
    {WebPermissionKind::camera_and_microphone, "https://kringwijzer.nl/", ask},
    {WebPermissionKind::geolocation, "https://www.kringwijzer.nl/kaart", ask},
    {WebPermissionKind::clipboard_read, "https://kringwijzer.nl/", ask},
    {WebPermissionKind::persistent_storage, "https://kringwijzer.nl/", ask},
    // The parser's form counts: case and the default port make no other origin.
    {WebPermissionKind::notifications, "HTTPS://KringWijzer.NL:443/", ask},
    {WebPermissionKind::notifications, "https://lid@kringwijzer.nl/", ask},
    // Fullscreen for the site's video players without a prompt; pointer lock and unknown kinds never.
    {WebPermissionKind::fullscreen, "https://kringwijzer.nl/video", allow},
    {WebPermissionKind::fullscreen, "https://www.kringwijzer.nl/", allow},
    {WebPermissionKind::pointer_lock, "https://kringwijzer.nl/", deny},
    {WebPermissionKind::other, "https://kringwijzer.nl/", deny},
    // Third parties, frames included, are refused without a prompt, fullscreen too.
    {WebPermissionKind::notifications, "https://ads.example/", deny},
    {WebPermissionKind::camera, "https://video.example/embed/1", deny},
    {WebPermissionKind::fullscreen, "https://video.example/embed/1", deny},
    {WebPermissionKind::geolocation, "https://kaart.kringwijzer.nl/", deny},
    {WebPermissionKind::notifications, "https://kringwijzer.nl.evil.example/", deny},
    {WebPermissionKind::notifications, "https://evilkringwijzer.nl/", deny},
    {WebPermissionKind::notifications, "https://kringwijzer.nl@evil.example/", deny},
    // The site's host on another scheme or port is another origin.
    {WebPermissionKind::notifications, "http://kringwijzer.nl/", deny},
    {WebPermissionKind::notifications, "https://kringwijzer.nl:8443/", deny},
    {WebPermissionKind::notifications, "wss://kringwijzer.nl/", deny},
    // The built-in pages' local origins, and documents that carry their content in the address.
    {WebPermissionKind::notifications, "http://app.localhost/offline.html", deny},
    {WebPermissionKind::geolocation, "kringwijzer://app/offline.html", deny},
    {WebPermissionKind::notifications, "data:text/html,<script>Notification.requestPermission()</script>", deny},
    {WebPermissionKind::camera, "blob:https://kringwijzer.nl/0b4f8a", deny},
    {WebPermissionKind::notifications, "file:///home/lid/pagina.html", deny},
    {WebPermissionKind::notifications, "about:blank", deny},
};

TEST(WebPermissions, SitePagesAskOtherOriginsAreRefused) {
  for (const PermissionCase& c : permission_cases) {
    SCOPED_TRACE(std::string(c.origin) + " " +
                 std::string(shell::web_permission_name(c.kind)));
    auto origin = shell::Url::parse(c.origin);
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(answer_web_permission(c.kind, *origin), c.answer);
  }
}

TEST(WebPermissions, OriginTextThatDoesNotParseIsRefused) {
  constexpr std::string_view own[] = {"kringwijzer.nl"};
  EXPECT_EQ(shell::site_permission_answer(WebPermissionKind::notifications, "https://kringwijzer.nl",
                                          own),
            ask);
  for (const char* text : {"", "kringwijzer.nl", "https://", "https://kring wijzer.nl/", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shell::site_permission_answer(WebPermissionKind::notifications, text, own), deny);
  }
}

TEST(WebPermissions, KindNamesRoundTrip) {
  for (auto kind : {WebPermissionKind::notifications, WebPermissionKind::camera,
                    WebPermissionKind::microphone, WebPermissionKind::camera_and_microphone,
                    WebPermissionKind::geolocation, WebPermissionKind::clipboard_read,
                    WebPermissionKind::persistent_storage, WebPermissionKind::fullscreen,
                    WebPermissionKind::pointer_lock, WebPermissionKind::other}) {
    EXPECT_EQ(shell::web_permission_from_name(shell::web_permission_name(kind)), kind);
  }
  EXPECT_EQ(shell::web_permission_from_name("Camera"), std::nullopt);
  EXPECT_EQ(shell::web_permission_from_name(""), std::nullopt);
}

}  // namespace

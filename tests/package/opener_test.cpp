// The opener facility's page commands: what open_url accepts, and that nothing else opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handover_record.h"
#include "opener_rules.h"
#include "shell/opener.h"

std::vector<std::string>& handed_over() {
  static std::vector<std::string> addresses;
  return addresses;
}

// Stands in for the backend's hand-over to the system's default handler.
void shell::open_url(std::string_view url) noexcept { handed_over().emplace_back(url); }

namespace {

struct OpenCase {
  const char* args;
  const char* opened;  // the address handed over, or nullptr when refused
};

TEST(OpenerFacility, OpensOnlyWebMailAndPhoneAddresses) {
  const OpenCase cases[] = {
      {R"j({"url":"https://kringwijzer.nl/a b"})j", "https://kringwijzer.nl/a%20b"},
      {R"j({"url":"HTTPS://Example.COM"})j", "https://example.com/"},
      {R"j({"url":"http://example.com/x?y#z"})j", "http://example.com/x?y#z"},
      {R"j({"url":"mailto:info@kringwijzer.nl"})j", "mailto:info@kringwijzer.nl"},
      {R"j({"url":"tel:+31201234567"})j", "tel:+31201234567"},
      {R"j({"url":" https://example.com/ "})j", "https://example.com/"},
      {R"j({"url":"https://example.com/","with":null})j", "https://example.com/"},
      {R"j({"url":"file:///etc/passwd"})j", nullptr},
      {R"j({"url":"FILE:///C:/Windows/System32/calc.exe"})j", nullptr},
      {R"j({"url":"javascript:alert(1)"})j", nullptr},
      {R"j({"url":" javascript:alert(1)"})j", nullptr},
      {R"j({"url":"java\tscript:alert(1)"})j", nullptr},
      {R"j({"url":"smb://host/share"})j", nullptr},
      {R"j({"url":"ms-msdt:/id PCWDiagnostic"})j", nullptr},
      {R"j({"url":"search-ms:query=x"})j", nullptr},
      {R"j({"url":"data:text/html,<b>x</b>"})j", nullptr},
      {R"j({"url":"/relative/path"})j", nullptr},
      {R"j({"url":"https://exa mple.com/"})j", nullptr},
      {R"j({"url":"https://example.com/","with":"firefox"})j", nullptr},
      {R"j({"url":5})j", nullptr},
      {R"j({})j", nullptr},
      {R"j([])j", nullptr},
      {R"j(not json)j", nullptr},
  };
  for (const OpenCase& c : cases) {
    const auto decision = shell::opener_url_to_open(c.args);
    if (c.opened != nullptr) {
      ASSERT_TRUE(decision.has_value()) << c.args << ": " << decision.error();
      EXPECT_EQ(*decision, c.opened) << c.args;
    } else {
      EXPECT_FALSE(decision.has_value()) << c.args << " gave " << decision.value_or("");
    }
  }
}

TEST(OpenerFacility, HandlerHandsOverOnlyWhatTheDecisionAllows) {
  const shell::Facility opener = shell::opener_facility();
  EXPECT_EQ(opener.name, "opener");
  EXPECT_EQ(opener.commands,
            (std::vector<std::string>{"open_url", "open_path", "reveal_item_in_dir"}));
  EXPECT_TRUE(opener.page_scripts.empty());

  handed_over().clear();
  EXPECT_EQ(opener.handle("open_url", R"j({"url":"https://kringwijzer.nl/"})j"), "null");
  EXPECT_FALSE(opener.handle("open_url", R"j({"url":"file:///etc/passwd"})j").has_value());
  const auto path = opener.handle("open_path", R"j({"path":"/etc/passwd"})j");
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().find("never lets pages open files or folders"), std::string::npos);
  EXPECT_FALSE(opener.handle("reveal_item_in_dir", R"j({"path":"/tmp"})j").has_value());
  EXPECT_EQ(handed_over(), (std::vector<std::string>{"https://kringwijzer.nl/"}));
}

}  // namespace

// The generated application context: configuration, package identity, pages, icon, permissions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_config.h"
#include "app_context.h"
#include "test_files.h"

namespace {

// The text between the first `open` and the first `close` after it, or nothing when either is
// missing. In "<title>Kringwijzer</title>" the opening tag takes 7 characters and the end is found
// at 18, which leaves 11.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  // The search starts past `open`, so an earlier `close` is not taken for the end.
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

class Context : public testing::Test {
 protected:
  // Built anew for each test, as the test framework makes a fresh fixture object every time.
  shell::ApplicationContext context = build_application_context(builtin_pages());
};

TEST_F(Context, ProductNameIsOneTextEverywhere) {
  // A missing page becomes an empty text, so the title comparison below fails instead of the test
  // throwing.
  const std::string page = context.pages.get("/index.html").value_or("");
  // Compared with the literal and then with the constant: the second alone would still pass if the
  // constant itself were changed.
  EXPECT_EQ(context.config.product_name, "Kringwijzer");
  EXPECT_EQ(context.config.product_name, app_config::product_name);
  EXPECT_EQ(context.package_info.name, context.config.product_name);
  EXPECT_EQ(between(page, "<title>", "</title>"), context.config.product_name);
}

TEST_F(Context, IdentityTexts) {
  EXPECT_EQ(context.config.version, "1.0.0");
  EXPECT_EQ(context.config.identifier, "nl.kringwijzer.app");
  EXPECT_EQ(context.config.identifier, app_config::identifier);
  EXPECT_EQ(context.package_info.maker, "Vlonderhuis");
  EXPECT_EQ(context.package_info.package_name, "kringwijzer");
  // First put together from the constants, which shows that the parts agree, then compared as a
  // whole sentence below, which pins the wording.
  EXPECT_EQ(context.package_info.description, std::string(app_config::product_name) + ": " +
                                                  std::string(app_config::site_host) +
                                                  " als app, afgeschermd tegen schermafbeeldingen");
  EXPECT_EQ(context.package_info.description,
            "Kringwijzer: kringwijzer.nl als app, afgeschermd tegen schermafbeeldingen");
}

TEST_F(Context, VersionIsParsedFromTheConfiguration) {
  // The last two parts are empty for a plain 1.0.0.
  EXPECT_EQ(context.package_info.version, (shell::SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(shell::parse_semantic_version(context.config.version).value(),
            context.package_info.version);
}

TEST_F(Context, ApplicationSectionGrantsAndDeclaresNothing) {
  const shell::ApplicationConfig& config = context.config;
  EXPECT_TRUE(config.windows.empty());
  // Absent is not the same as an empty policy: the optional must hold no value at all.
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_FALSE(config.dev_content_security_policy.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.asset_protocol_enabled);
  EXPECT_TRUE(config.asset_protocol_scope.empty());
  EXPECT_EQ(config.ipc_pattern, shell::IpcPattern::direct);
  EXPECT_FALSE(config.global_api);
  EXPECT_TRUE(config.plugin_settings.empty());
  EXPECT_EQ(context.ipc_pattern, shell::IpcPattern::direct);
  EXPECT_FALSE(context.global_api_scripts.has_value());
}

TEST_F(Context, BuildAndPackagingSections) {
  // Paths compare by their text, so this does not look whether the folder exists.
  EXPECT_EQ(context.config.content_folder, std::filesystem::path("../www"));
  // The order counts as well, because vectors compare element by element.
  EXPECT_EQ(
      context.config.icon_files,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  for (const std::string& icon : context.config.icon_files) {
    EXPECT_FALSE(read_source_file(icon).empty()) << icon << " is missing from the tree";
  }
}

TEST_F(Context, PagesAreTheOnesPassedIn) {
  const shell::BuiltinPages pages = builtin_pages();
  // Has to stop the test on a difference, since the loop below uses one list's length to index
  // both.
  ASSERT_EQ(context.pages.enumerate().size(), pages.enumerate().size());
  for (std::size_t i = 0; i < pages.enumerate().size(); ++i) {
    // Comparing by index checks the order of the pages as well as their names.
    EXPECT_EQ(context.pages.enumerate()[i].key, pages.enumerate()[i].key);
    EXPECT_EQ(context.pages.get(pages.enumerate()[i].key), pages.get(pages.enumerate()[i].key));
  }
}

TEST_F(Context, DefaultWindowIconIsTheArtworksThirtyTwoPixelImage) {
  ASSERT_TRUE(context.default_window_icon.has_value());
  const shell::Image& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // The same pixels as ImageMagick reads from icons/32x32.png, top row first.
  const std::string expected = read_file(KW_ICON_RGBA);
  // Both sizes must match before the comparison: std::equal gets no end for `expected` and would
  // read past it if the file were shorter. Four bytes for each of 32 by 32 pixels makes 4096.
  ASSERT_EQ(expected.size(), std::size_t{32 * 32 * 4});
  ASSERT_EQ(icon.rgba.size(), expected.size());
  // Plain char may be signed, and then 0xFF would compare as -1 against 255; the cast prevents
  // that.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  // The rounded square leaves the corners clear and fills the edge's middle with the purple.
  EXPECT_EQ(icon.rgba[3], 0u);
  // Row 16, third pixel from the left: (16 * 32 + 2) * 4 = 2056 is the offset of its red byte.
  const std::size_t middle_left = (16 * 32 + 2) * 4;
  EXPECT_EQ(icon.rgba[middle_left + 0], 0x73);
  EXPECT_EQ(icon.rgba[middle_left + 1], 0x20);
  EXPECT_EQ(icon.rgba[middle_left + 2], 0x5F);
  EXPECT_EQ(icon.rgba[middle_left + 3], 0xFF);
}

TEST_F(Context, PermissionSetIsEmpty) {
  // The source list and the grant resolved from it are both checked, as either could be filled
  // without the other.
  EXPECT_TRUE(context.permissions.capabilities.empty());
  const shell::ResolvedGrant& grant = context.permissions.grant;
  EXPECT_TRUE(grant.allowed_commands.empty());
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
  // With this off, commands of a facility outside the catalogue would run without a grant, as the
  // bridge tests show.
  EXPECT_FALSE(grant.app_command_check);
}

}  // namespace

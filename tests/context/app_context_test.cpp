/*
 * Checks the app context built from the embedded asset table. The window, dev-server, icon,
 * package and updater settings must match the build, the updater key must parse, the permission
 * table must hold its allowed commands, and the index page must be found. It also checks the
 * embedded window icon's pixels and which texts ParsedUrl accepts.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include "shell/updater/minisign.hpp"

namespace talvenor::app {
namespace {

TEST(AppContext, AssembledFromTheBuild) {
  auto built = build_app_context(embedded_asset_table());
  ASSERT_TRUE(built) << built.error();
  const AppContext& context = *built;

  EXPECT_EQ(context.config.product_name, "Talvenor Launcher");
  EXPECT_EQ(context.config.version, "1.1.0");
  EXPECT_EQ(context.config.identifier, "com.talvenor.launcher");

  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Talvenor Launcher");
  EXPECT_EQ(window.width, 920);
  EXPECT_EQ(window.height, 640);
  EXPECT_EQ(window.min_width, 820);
  EXPECT_EQ(window.min_height, 560);
  EXPECT_FALSE(window.max_width.has_value());
  EXPECT_FALSE(window.max_height.has_value());
  EXPECT_TRUE(window.visible && window.focus && window.resizable && window.decorations && window.maximizable);
  EXPECT_FALSE(window.use_https_scheme);

  EXPECT_EQ(context.config.build.dev_url.port, std::optional<std::uint16_t>(1420));
  EXPECT_EQ(context.config.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));

  const Json& updater = context.config.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with(
      "/launcher/update/{{target}}/{{arch}}/{{current_version}}"));
  // The release key: Base64 of a minisign public-key file, which the self-updater reads.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  // The setting has to parse as a key, not just have the expected length.
  const auto key = shell::updater::parse_public_key_setting(updater.at("pubkey").get<std::string>());
  EXPECT_TRUE(key) << key.error();

  EXPECT_EQ(context.package.name, "Talvenor Launcher");
  EXPECT_EQ(context.package.version, (SemanticVersion{1, 1, 0, {}, ""}));
  EXPECT_EQ(semantic_version_text(context.package.version), "1.1.0");
  EXPECT_EQ(context.package.description, "Install, update, and launch the Talvenor Simulator");
  EXPECT_EQ(context.package.package_name, "talvenor-launcher");
  // 4096 bytes is 32 by 32 pixels at four bytes each, the layout the alpha lookup below relies on.
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_EQ(context.permissions.allowed_commands.size(), 101u);
  EXPECT_NE(find_asset(context.assets, "/index.html"), nullptr);
}

TEST(AppContext, WindowIconIsOpaqueInTheMiddleAndClearInTheCorner) {
  const WindowIcon icon = embedded_window_icon();
  const auto alpha = [&](int x, int y) {
    // Pixel (x, y) begins at byte (y·32 + x)·4, and alpha is its fourth byte; for (16, 16) that is
    // byte 2115.
    return icon[(static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4 + 3];
  };
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(0, 0), 0);
}

TEST(ParsedUrl, Parses) {
  auto url = ParsedUrl::parse("http://localhost:1420/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(1420));
  EXPECT_EQ(url->text(), "http://localhost:1420/");
  // Refused in turn: no scheme, no host, a port above 65535, a non-numeric port, and an empty
  // scheme.
  for (const char* bad : {"localhost:1420", "http://", "http://host:99999/", "http://host:x/", "://host/"}) {
    EXPECT_FALSE(ParsedUrl::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvenor::app

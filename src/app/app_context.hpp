#pragma once

// The application context: everything that configures the launcher as an application, built
// once at start-up by build_app_context and handed whole to the shell, which owns it until the
// process ends. Nothing in it changes at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/context/asset_table.hpp"
#include "app/context/permission_table.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/semantic_version.hpp"

namespace talvenor::app {

// One window. The values that the launcher sets come first; the rest are the defaults that it
// relies on (an ordinary, resizable, decorated window, shown and focused at once).
struct WindowConfig {
  std::string label;
  std::string url;  // a path into the asset table
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;

  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  std::optional<int> max_width;
  std::optional<int> max_height;
  std::optional<int> x;
  std::optional<int> y;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool devtools = false;
};

// A URL taken apart as far as the shell needs it.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  static Result<ParsedUrl> parse(std::string_view text);
  std::string text() const;
};

struct BuildLocations {
  std::string frontend_dist;  // the page build's output, relative to the native tree
  ParsedUrl dev_url;          // where development builds load the page from
};

// The JSON member's moves are noexcept; clang-tidy takes them for throwing.
struct AppConfig {  // NOLINT(bugprone-exception-escape)
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildLocations build;
  std::vector<std::string> icons;
  Json plugins;  // one object per extension, keyed by its name; only "updater" has one
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr int window_icon_size = 32;
using WindowIcon = std::span<const std::uint8_t, window_icon_size * window_icon_size * 4>;

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;  // straight RGBA, rows from the top
  PermissionTable permissions;
  AssetTable assets;
};

// The default window icon, a constant of the build.
WindowIcon embedded_window_icon();

// Assembles the context from the constants of the build; it reads no file and no environment.
// A development-server URL or a version text that cannot be read fails.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace talvenor::app

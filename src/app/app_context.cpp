/*
 * Builds the launcher's application context entirely from build constants and splits URLs into
 * scheme, host, optional port and path. build_app_context fills the configuration in numbered
 * steps. It parses the development URL with ParsedUrl::parse and the version text with
 * parse_semantic_version, and returns the first of their errors instead of a context.
 * ParsedUrl::text puts a parsed URL back together.
 */
#include "app/app_context.hpp"

#include <fmt/format.h>

#include <charconv>

#include "talvenor/launcher_config.hpp"

namespace talvenor::app {

Result<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  const auto invalid = [&] { return fail(fmt::format("invalid URL `{}`", text)); };
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return invalid();
  ParsedUrl url;
  url.scheme = std::string(text.substr(0, colon));
  for (const char c : url.scheme) {
    // A scheme may hold only letters, digits, '+', '-' and '.'.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return invalid();
  }
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last colon in the authority starts the port.
  if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    const std::string_view port = authority.substr(port_colon + 1);
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The port must be digits only and fit 16 bits. "host:" (empty), "host:80a" (trailing text)
    // and "host:70000" (out of range) all fail.
    if (port.empty() || error != std::errc{} || end != port.data() + port.size()) return invalid();
    url.port = number;
    authority = authority.substr(0, port_colon);
  }
  if (authority.empty()) return invalid();
  url.host = std::string(authority);
  return url;
}

std::string ParsedUrl::text() const {
  return port ? fmt::format("{}://{}:{}{}", scheme, host, *port, path) : fmt::format("{}://{}{}", scheme, host, path);
}

Result<AppContext> build_app_context(AssetTable assets) {
  AppConfig configuration;
  // 1. Identity.
  configuration.product_name = std::string(config::product_name);
  configuration.version = std::string(config::version);
  configuration.identifier = std::string(config::identifier);

  // 2. The window.
  WindowConfig window;
  window.label = std::string(config::window_label);
  window.url = std::string(config::window_url);
  window.title = std::string(config::window_title);
  window.width = config::window_width;
  window.height = config::window_height;
  window.min_width = config::window_min_width;
  window.min_height = config::window_min_height;
  configuration.windows.push_back(std::move(window));

  // 3. Build locations and icons.
  auto dev_url = ParsedUrl::parse(config::dev_url);
  if (!dev_url) return fail(dev_url.error());
  configuration.build = BuildLocations{std::string(config::frontend_dist), std::move(*dev_url)};
  for (const auto icon : config::icon_paths) configuration.icons.emplace_back(icon);

  // 4. The extensions' settings.
  Json updater = Json::object();
  updater["endpoints"] = Json::array({std::string(config::updater_endpoint)});
  updater["pubkey"] = std::string(config::updater_pubkey);
  configuration.plugins = Json::object();
  configuration.plugins["updater"] = std::move(updater);

  // 5. The package information.
  auto version = parse_semantic_version(config::version);
  if (!version) return fail(version.error());
  PackageInfo package{std::string(config::product_name), std::move(*version), std::string(config::package_authors),
                      std::string(config::package_description), std::string(config::package_name)};

  // 6. The permission table; 7. the record.
  return AppContext{std::move(configuration), std::move(package), embedded_window_icon(), build_permission_table(),
                    assets};
}

}  // namespace talvenor::app

#include "app/app_context.hpp"

#include "talvenor/launcher_config.hpp"

namespace talvenor::app {

AppContext build_app_context() {
  return AppContext{std::string(config::product_name), std::string(config::version), std::string(config::identifier)};
}

}  // namespace talvenor::app

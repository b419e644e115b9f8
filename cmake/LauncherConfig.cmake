# Turns launcher.conf.json into generated C++ constants for the chosen build profile.
set(TALVENOR_CONF "${CMAKE_SOURCE_DIR}/launcher.conf.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TALVENOR_CONF}")
file(READ "${TALVENOR_CONF}" _conf)

string(JSON TALVENOR_PRODUCT_NAME GET "${_conf}" identity productName)
string(JSON TALVENOR_VERSION GET "${_conf}" identity version)
string(JSON TALVENOR_IDENTIFIER GET "${_conf}" identity identifier)
string(JSON _profile ERROR_VARIABLE _profile_error GET "${_conf}" profiles ${TALVENOR_PROFILE})
if(_profile_error)
  message(FATAL_ERROR "launcher.conf.json has no profile '${TALVENOR_PROFILE}'")
endif()
foreach(_key gameBaseUrl authBaseUrl authPublishableKey passwordResetUrl siteUrlPattern)
  string(JSON _value GET "${_profile}" ${_key})
  string(TOUPPER "${_key}" _upper)
  set(TALVENOR_${_upper} "${_value}")
endforeach()

set(TALVENOR_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/launcher_config.hpp.in"
  "${TALVENOR_GENERATED_DIR}/talvenor/launcher_config.hpp" @ONLY)

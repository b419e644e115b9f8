# Writes the updater key object of the end-to-end suite's launcher from the key file that the
# suite made: cmake -DKEY_FILE=... -DOUTPUT=... -P TestUpdaterKey.cmake
if(NOT EXISTS "${KEY_FILE}")
  message(FATAL_ERROR "${KEY_FILE} is missing: the end-to-end suite's self-update pass makes it")
endif()
file(READ "${KEY_FILE}" TALVENOR_UPDATER_PUBKEY)
string(STRIP "${TALVENOR_UPDATER_PUBKEY}" TALVENOR_UPDATER_PUBKEY)
if(NOT TALVENOR_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "${KEY_FILE} does not hold a Base64 key setting")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/updater_key.cpp.in" "${OUTPUT}" @ONLY)

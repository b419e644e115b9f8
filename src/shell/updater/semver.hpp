#pragma once

// The updater compares versions with the launcher's one semantic-version reader.

#include "base/semantic_version.hpp"

namespace talvenor::shell::updater {

using talvenor::compare_precedence;
using talvenor::parse_semantic_version;
using talvenor::SemanticVersion;

}  // namespace talvenor::shell::updater

#pragma once

// Whether every planned link resolves inside the destination, through every link on its way:
// a chain of links that each look harmless on their own may still climb out. The tree that
// the extraction makes is all known from its plan, so the links are followed there, in
// memory, at a cost that follows the plan's size however deep the tree.

#include "base/result.hpp"
#include "platform/zip/plan.hpp"

namespace talvenor::platform {

// Fails with "invalid Zip archive: Invalid symlink target path" for a link that would lead out
// and "invalid Zip archive: Extraction followed a symlink too deep" for one that passes more
// links than the system follows (a loop among them).
Result<void> check_links_stay_inside(const ZipPlan& plan);

}  // namespace talvenor::platform

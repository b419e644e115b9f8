#pragma once

// Opening and creating below a folder's descriptor, so that a path cannot leave the folder:
// no symbolic link is followed anywhere on the way and ".." cannot climb above it (openat2
// with RESOLVE_BENEATH where the kernel has it). Where it does not, openat with O_NOFOLLOW
// refuses a link in the last component only, which is enough for a caller that made every
// folder on the way itself.

namespace talvenor::platform {

// As openat: a descriptor, or -1 with errno set (ELOOP or EXDEV for a path that would follow
// a link or climb out).
int open_beneath(int folder, const char* path, int flags, unsigned mode);

}  // namespace talvenor::platform

#pragma once

// Opening and creating below a folder's descriptor, so that a path cannot leave the folder:
// no symbolic link is followed anywhere on the way and ".." cannot climb above it (openat2
// with RESOLVE_BENEATH where the kernel has it). Where it does not (kernels before 5.6) or a
// sandbox's filter refuses it, the path is walked a component at a time from the folder's
// descriptor, none of them followed if it is a link: another process may have planted one
// anywhere on the way since the caller made the folders.

namespace talvenor::platform {

// As openat: a descriptor, or -1 with errno set (ELOOP or EXDEV for a path that would follow
// a link or climb out). `path` is relative; "." and empty components are passed over, ".."
// is refused where the kernel's own resolution is not there to keep it beneath.
int open_beneath(int folder, const char* path, int flags, unsigned mode);

}  // namespace talvenor::platform

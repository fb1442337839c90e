// The upper layer of an overlay filesystem: the filesystem that what is
// written through the overlay is stored on.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_OVERLAY_UPPER_H
#define TARNU_PLATFORM_LINUX_FLUSH_OVERLAY_UPPER_H

#include "platform/linux/flush/mount_index.h"

constexpr long OVERLAYFS_SUPER_MAGIC = 0x794c7630;

// Opens the upper directory of the overlay mount that the open file 'fd' is
// on, as its table line's "upperdir=" names it, for reading: 0 with
// *upper set, or with -1 when the overlay has no upper layer (lower layers
// only) or its directory cannot be reached: not in this namespace, not
// for this user, on a FUSE filesystem (whose server is never asked), or
// through a symbolic link, which is never followed (whoever mounted the
// overlay wrote the path).  The overlay's own flush has written the upper
// layer out all the same; only its checks are then left undone.  Returns
// 0, or the errno value of why the table could not be read.
int open_overlay_upper(MountIndex* index, int fd, int* upper);

#endif

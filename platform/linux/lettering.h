// Which filesystems get a drive letter: those that can hold data that is
// not yet on a device.
#ifndef TARNU_PLATFORM_LINUX_LETTERING_H
#define TARNU_PLATFORM_LINUX_LETTERING_H

#include "platform/linux/mount_table.h"

// Filesystems that live in memory or are a window onto the kernel.
bool is_memory_filesystem(const char* fs_type);

// Whether the filesystem of 'line' may hold unwritten data: not one of
// memory, and not read-only in itself, as its superblock says (squashfs,
// erofs, iso9660, a filesystem mounted or remounted read-only, which the
// kernel wrote out as it became so).  A read-only bind mount of a writable
// filesystem is no read-only filesystem: it is written through its other
// mounts.
bool holds_unwritten_data(const MountLine& line);

#endif

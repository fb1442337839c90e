// Reading the mount table (/proc/self/mountinfo) with fixed buffers, for the
// drive letters and for the filesystem mounted from a block device.
#ifndef TARNU_PLATFORM_POSIX_MOUNT_TABLE_H
#define TARNU_PLATFORM_POSIX_MOUNT_TABLE_H

#include <sys/types.h>

#include <cstddef>

// Letters D: to Z: go to data filesystems other than the root.
constexpr int MAX_LETTERED_MOUNTS = 23;

// Returns how many filesystems get a letter after C: (the root), at most
// MAX_LETTERED_MOUNTS.  When index is below that count, the mount point of
// that filesystem (index 0 for D:) is copied into path.  Returns -1 with
// errno set when the mount table cannot be read or the mount point does not
// fit path.
int find_lettered_mount(int index, char* path, size_t path_size);

// Copies into path the mount point of the filesystem mounted from the block
// device 'device'.  Returns 1 when one is mounted from it, 0 when none is,
// and -1 with errno set when the mount table cannot be read or the mount
// point does not fit path.
int find_device_mount(dev_t device, char* path, size_t path_size);

#endif

// The mount of the filesystem on a block device, in this mount namespace.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_DEVICE_MOUNT_H
#define TARNU_PLATFORM_LINUX_FLUSH_DEVICE_MOUNT_H

#include <sys/types.h>

#include "platform/linux/flush/mount_index.h"

// A mount of the filesystem on a block device, as open_device_mount finds it.
struct DeviceMount {
    int fd;           // open on the mount, or -1 when none can be reached
    int unreachable;  // then 0 when no mount is known, or why it cannot be reached
    // Whether the block layer's flush of the device does not reach the
    // filesystem (a btrfs member): it is then flushed through its mount
    // or not at all.
    bool needs_mount;
};

// Opens a mount of the filesystem on block device 'device' that this
// process can reach: one whose table line shows the device's number, or
// for a btrfs member the mount of its filesystem.  Returns 0 with *found
// filled (its fd may be -1; unreachable is then 0 when no mount in this
// namespace is from the device, or MOUNT_COVERED, ENAMETOOLONG for a mount
// point too long to keep, or MOUNT_UNREACHABLE).  Any other failure, the
// table's included, is returned as its errno value.
int open_device_mount(MountIndex* index, dev_t device, DeviceMount* found);

#endif

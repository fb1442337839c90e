// Writing out what the kernel holds buffered for an open target.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_FLUSH_TARGET_H
#define TARNU_PLATFORM_LINUX_FLUSH_FLUSH_TARGET_H

#include "platform/linux/flush/device_stack.h"
#include "platform/linux/flush/mount_index.h"

// For a block device: everything built on it as well (its partitions, its
// holders, loop devices backed by it: device_stack.h).  A name the user
// typed means all of that; a device found for a drive letter means its
// filesystem.
constexpr int FLUSH_STACK = 1;

// Flushes the filesystem that holds the open file, directory or device node
// 'fd'; for a block device, the filesystem on it and then the device's own
// buffers.  Returns 0, or the errno value (or reasons.h reason) of the
// first step that failed; a writeback error that the kernel reports is
// such a failure.
int flush_target(MountIndex* index, int fd, int flags);

// Which device failed, where a block device's flush (with FLUSH_STACK, the
// devices built on it too) failed on another than the one named: its
// node, "/dev/dm-0"; "" when the failure was the named target's own.
struct FlushFailure {
    char device[DEVICE_NAME_SIZE + 8];
};

// flush_target, with the device that failed written to *failure.
int flush_target_telling(MountIndex* index, int fd, int flags, FlushFailure* failure);

#endif

// The mounts of other mount namespaces (containers, services with private
// mounts), as the kernel lists them for their processes: a filesystem on
// a device flushed here may be mounted only there.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_OTHER_NAMESPACES_H
#define TARNU_PLATFORM_LINUX_FLUSH_OTHER_NAMESPACES_H

#include <sys/types.h>

#include "platform/linux/flush/mount_index.h"

// How many other namespaces are read at the most: past them a filesystem
// mounted only further on is told by its device alone.
constexpr int MAX_OTHER_NAMESPACES = 64;

// check_superblock_not_turned for filesystem 'device' (its block device,
// open as 'device_fd') in the first other mount namespace whose table
// lists it: each namespace's table read once, through the first process
// of it in /proc (index->proc_root).  Nothing there is opened but the
// kernel's own tables; a user sees only the namespaces of its own
// processes.  0 when none lists it, or the answer.
int check_in_other_namespaces(MountIndex* index, dev_t device, int device_fd);

#endif

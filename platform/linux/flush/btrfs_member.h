// btrfs filesystems by their members: a member device carries no
// filesystem of its own (its mounts show an anonymous device number), and
// the block layer's flush of a member does not reach the filesystem.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_BTRFS_MEMBER_H
#define TARNU_PLATFORM_LINUX_FLUSH_BTRFS_MEMBER_H

#include <sys/types.h>

#include "platform/linux/system/kernel_abi.h"

// Whether block device 'device' is a member of a mounted btrfs filesystem,
// whose id is then in fsid (BTRFS_ID_SIZE bytes): sysfs ('sysfs_root',
// /sys) lists each one's members under fs/btrfs/FSID/devices/.  Returns 0
// or an errno value.
int btrfs_member_of(const char* sysfs_root, dev_t device, unsigned char* fsid, bool* member);

// A member device of the mounted btrfs filesystem 'fsid': 'preferred' when
// it is one, else the first that sysfs lists.  Returns 0 with *member set,
// ENODEV when sysfs lists none, or an errno value.
int btrfs_filesystem_member(const char* sysfs_root, const unsigned char* fsid, dev_t preferred,
                            dev_t* member);

#endif

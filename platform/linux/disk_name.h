// The whole disk that a name a user gives stands for: a drive letter as
// tarnu-letters shows it, a path on the disk (a mount point or any file),
// a device node of the disk or of a partition, or a link to one
// (/dev/disk/by-id/...).
#ifndef TARNU_PLATFORM_LINUX_DISK_NAME_H
#define TARNU_PLATFORM_LINUX_DISK_NAME_H

#include "platform/linux/disk.h"
#include "platform/linux/mount_index.h"

// Returns 0 with *disk filled, or an errno value: the name's (ENOENT),
// ENODEV when what it names is on no disk (a memory or network
// filesystem), or sysfs's.
int find_named_disk(MountIndex* index, const char* name, Disk* disk);

// The disk that the filesystem numbered 'device' is stored on, where its
// mount's source (a node under /dev) has to tell: a btrfs filesystem's
// files show a number of their own.
int find_filesystem_disk(MountIndex* index, dev_t device, const char* source, Disk* disk);

#endif

// The whole disk that a name a user gives stands for: a drive letter as
// tarnu-letters shows it, a path on the disk (a mount point or any file),
// a device node of the disk or of a partition, or a link to one
// (/dev/disk/by-id/...).
#ifndef TARNU_PLATFORM_LINUX_DISK_DISK_NAME_H
#define TARNU_PLATFORM_LINUX_DISK_DISK_NAME_H

#include "platform/linux/disk/disk.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/mount_index.h"

// Returns 0 with *disk filled, or an errno value: the name's (ENOENT),
// ENODEV when what it names is on no disk (a memory, network or FUSE
// filesystem, whatever its mount's source says), or sysfs's.  Nothing the
// name leads to is opened for reading but a btrfs mount's root.
int find_named_disk(MountIndex* index, const char* name, Disk* disk);

// The disk that the filesystem of the mount 'mount_id' (numbered 'device',
// of type 'fs_type', at 'mount_point') is stored on.  A btrfs filesystem's
// files show a number of their own: its disk is that of a member device
// of the filesystem's id, which its mount gives, the one its source names
// where that is such a member.  No other mount's source is trusted: any
// user may write one (FUSE's fsname).
int find_filesystem_disk(MountIndex* index, const MountLine* mount, Disk* disk);

// The disk of a lettered volume, as drive_lookup gives it: C:'s is that of
// "/", any other that of its filesystem (find_filesystem_disk).
int find_volume_disk(MountIndex* index, const DriveVolume* volume, Disk* disk);

// The member device that a btrfs mount's filesystem is stored on, as
// find_filesystem_disk finds it: 0 with *member set, or an errno value
// (ENODEV for a mount of another type).
int btrfs_mount_member(const char* sysfs_root, const MountLine* mount, dev_t* member);

#endif

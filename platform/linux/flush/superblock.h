// What a filesystem's own superblock says, read from its block device:
// the kernel keeps the superblock in the device's cache and makes its
// changes there, so that a read sees them as soon as they are made.  For
// root, or whoever may read the device.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_SUPERBLOCK_H
#define TARNU_PLATFORM_LINUX_FLUSH_SUPERBLOCK_H

#include <sys/types.h>

// Opens block device 'device' for reading through its node under /dev,
// named as sysfs at 'sysfs_root' names it.  0 with *fd set, or an errno
// value (EACCES for a user who may not read it).
int open_block_device(const char* sysfs_root, dev_t device, int* fd);

// The time ext4's superblock on the open device gives for its last mount
// (s_mtime), seconds since the epoch.  0, EINVAL for no ext4 superblock,
// or the read's errno value.
int read_ext4_mount_time(int device_fd, long long* mounted);

// Whether the FAT (FAT16, FAT32) volume on the open device is marked in
// use: the kernel marks it so as it mounts it writable and clears the mark
// as it is unmounted or remounted read-only, but not when an error turns
// it read-only.  0, EINVAL for no FAT boot sector with such a mark (FAT12
// has none), or the read's errno value.
int read_fat_in_use(int device_fd, bool* in_use);

#endif

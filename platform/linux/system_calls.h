// The system calls through which targets are opened, examined and flushed:
// one place where a test stands in for the kernel (tests/linux/
// fake_system.cpp) to show what no machine does on demand, such as an
// fsync that fails with EIO or a device flush refused.  Each behaves as
// the call it is named after: -1 with errno set on failure.  Reading the
// mount table and sysfs files goes to the C library directly: tests give
// those as fixture files.
#ifndef TARNU_PLATFORM_LINUX_SYSTEM_CALLS_H
#define TARNU_PLATFORM_LINUX_SYSTEM_CALLS_H

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include "platform/linux/kernel_abi.h"

int system_open(const char* path, int flags);
int system_openat(int directory, const char* path, int flags);
int system_openat2(int directory, const char* path, const OpenHow* how);
int system_close(int fd);
int system_fstat(int fd, struct stat* status);
int system_fstatvfs(int fd, struct statvfs* filesystem);
int system_fstatfs(int fd, struct statfs* filesystem);
int system_fsync(int fd);
int system_syncfs(int fd);
void system_sync();

// ioctl BLKFLSBUF: the block layer's flush of a device.
int system_flush_block_device(int fd);

// ioctl BTRFS_IOC_FS_INFO on an open btrfs filesystem.
int system_btrfs_fs_info(int fd, BtrfsFsInfo* info);

// The mount that the open file 'fd' is on: its id as the mount table's
// first field gives it (0 where the kernel tells none), and its
// filesystem's device number as stat gives it.
int system_mount_of(int fd, unsigned* mount_id, dev_t* device);

#endif

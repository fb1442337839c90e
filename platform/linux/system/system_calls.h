// The system calls through which targets are opened, examined and flushed:
// one place where a test stands in for the kernel (tests/linux/
// fake_system.cpp) to show what no machine does on demand, such as an
// fsync that fails with EIO or a device flush refused: every call that
// acts on a device, a mount or sysfs, and every directory listing and
// path lookup that a decision rests on.  Each behaves as the call it is
// named after: -1 with errno set on failure.  Reading the mount table and
// small sysfs and /proc files goes to the C library directly: tests give
// those as fixture files.
#ifndef TARNU_PLATFORM_LINUX_SYSTEM_SYSTEM_CALLS_H
#define TARNU_PLATFORM_LINUX_SYSTEM_SYSTEM_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include "platform/linux/system/kernel_abi.h"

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
// Who this process is: a filesystem whose daemon is another user's is
// not to be waited on.
uid_t system_getuid();
uid_t system_geteuid();
int system_clock_gettime(clockid_t clock, struct timespec* time);

// pread: the first sectors of a block device, its superblock.
ssize_t system_pread(int fd, void* buffer, size_t size, off_t offset);

// Whether the filesystem of the open file 'fd' would start a write: a
// request to set an extended attribute that changes nothing whatever the
// inode holds (XATTR_CREATE and XATTR_REPLACE at once: EEXIST when it is
// there, ENODATA when not), "trusted." and, where that right is missing,
// "user.".  The filesystem starts its journal for it, which one that an
// error stopped refuses.  Made in a child process that may wait on a
// frozen filesystem as long as it stays frozen: after 'bound_ms' without
// an answer, ETIMEDOUT, and the child is left to end when it can; ECHILD
// when it ended without one.  Returns the answer's errno value (0 should
// it be taken), or why none came.
int system_probe_writes(int fd, int bound_ms);

// ioctl BLKFLSBUF: the block layer's flush of a device.
int system_flush_block_device(int fd);

// ioctl BTRFS_IOC_FS_INFO on an open btrfs filesystem.
int system_btrfs_fs_info(int fd, BtrfsFsInfo* info);

// ioctl LOOP_GET_STATUS64 on an open loop device: the device number of
// the filesystem that holds its backing file (the backing file's st_dev).
// ENXIO for a loop device with nothing attached.
int system_loop_backing_device(int fd, dev_t* device);

// The mount that the open file 'fd' is on: its id as the mount table's
// first field gives it (0 where the kernel tells none), and its
// filesystem's device number as stat gives it.
int system_mount_of(int fd, unsigned* mount_id, dev_t* device);

// The mount id that system_mount_of finds for the open file 'fd' when
// statx answers with 'statx_mask' and 'statx_mount_id': statx's, or else
// the file handle request's (kernels before 5.8, emulators), 0 where
// neither tells.  Apart so that a test can give the answer of a kernel
// without statx's mount id.
unsigned system_mount_id_from(unsigned statx_mask, unsigned long long statx_mount_id, int fd);

// What a path leads to, links followed, from what the kernel already holds:
// statx without asking a network or FUSE filesystem's server
// (AT_STATX_DONT_SYNC), whose answer could wait for ever on a server that
// is gone.  Nothing is opened.
struct PathStatus {
    bool block_device;
    dev_t device;       // the filesystem's number, as its files show it
    dev_t rdev;         // a device node's own number
    unsigned mount_id;  // the mount it is on, 0 where the kernel tells none
};
int system_path_status(const char* path, PathStatus* status);

// Directory listings: readdir's null with errno set is a failure.
DIR* system_opendir(const char* path);
struct dirent* system_readdir(DIR* listing);
int system_closedir(DIR* listing);

// What tarnu-eject does to take a disk out of use.
int system_fchdir(int fd);
int system_chdir(const char* path);
// umount2 of 'name' in the working directory, never lazily nor through a
// symbolic link.
int system_umount(const char* name);
// Writes 'value' to the sysfs attribute at 'path' (delete, remove).
int system_write_attribute(const char* path, const char* value);
// SCSI START STOP UNIT (stop) on an open disk.
int system_scsi_stop(int fd);

#endif

// The real kernel behind system_calls.h.
#include "platform/linux/system_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <stdint.h>

int system_open(const char* path, int flags)
{
    return open(path, flags);
}

int system_openat(int directory, const char* path, int flags)
{
    return openat(directory, path, flags);
}

int system_openat2(int directory, const char* path, const OpenHow* how)
{
    return static_cast<int>(syscall(SYS_openat2, directory, path, how, sizeof *how));
}

int system_close(int fd)
{
    return close(fd);
}

int system_fstat(int fd, struct stat* status)
{
    return fstat(fd, status);
}

int system_fstatvfs(int fd, struct statvfs* filesystem)
{
    return fstatvfs(fd, filesystem);
}

int system_fstatfs(int fd, struct statfs* filesystem)
{
    return fstatfs(fd, filesystem);
}

int system_fsync(int fd)
{
    return fsync(fd);
}

int system_syncfs(int fd)
{
    return syncfs(fd);
}

void system_sync()
{
    sync();
}

int system_flush_block_device(int fd)
{
    return ioctl(fd, BLKFLSBUF, 0);
}

int system_btrfs_fs_info(int fd, BtrfsFsInfo* info)
{
    return ioctl(fd, BTRFS_FS_INFO_REQUEST, info);
}

#ifndef TARNU_HAVE_STATX_MNT_ID
// The kernel's struct statx, for C libraries that do not declare it (or
// not its mount id): a fixed part of the kernel's interface.
struct KernelStatx {
    uint32_t stx_mask;
    uint8_t unused_1[132];
    uint32_t stx_dev_major;
    uint32_t stx_dev_minor;
    uint64_t stx_mnt_id;
    uint8_t unused_2[104];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's statx");
constexpr unsigned MOUNT_ID_MASK = 0x1000u;  // STATX_MNT_ID

static int statx_of(int fd, KernelStatx* status)
{
    return static_cast<int>(syscall(SYS_statx, fd, "", AT_EMPTY_PATH, MOUNT_ID_MASK, status));
}
#else
using KernelStatx = struct statx;
constexpr unsigned MOUNT_ID_MASK = STATX_MNT_ID;

static int statx_of(int fd, KernelStatx* status)
{
    return statx(fd, "", AT_EMPTY_PATH, MOUNT_ID_MASK, status);
}
#endif

// The mount id that a file handle request reports beside the handle, the
// way to it before statx had one: true with *mount_id set, or false where
// the filesystem makes no handles (many FUSE filesystems).
static bool handle_mount_id(int fd, unsigned* mount_id)
{
    // Room for the largest handle, which the kernel fills behind the header.
    alignas(struct file_handle) unsigned char request[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(request);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int id = -1;
    if (name_to_handle_at(fd, "", handle, &id, AT_EMPTY_PATH) != 0 || id < 0) {
        return false;
    }
    *mount_id = static_cast<unsigned>(id);
    return true;
}

int system_mount_of(int fd, unsigned* mount_id, dev_t* device)
{
    KernelStatx status;
    if (statx_of(fd, &status) != 0) {
        return -1;
    }
    *device = makedev(status.stx_dev_major, status.stx_dev_minor);
    // Kernels before 5.8 give no mount id in statx, nor does qemu-user 7.2
    // (Debian 12's), which passes the id's bit on with the id left at 0 (an
    // id no mount in a process's table has); then the file handle request
    // gives it.
    *mount_id = 0;
    if ((status.stx_mask & MOUNT_ID_MASK) != 0 && status.stx_mnt_id != 0) {
        *mount_id = static_cast<unsigned>(status.stx_mnt_id);
    } else if (!handle_mount_id(fd, mount_id)) {
        *mount_id = 0;
    }
    return 0;
}

#include "platform/linux/open_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

// Reading is enough to flush, and opening read-only can never change the
// target.  Non-blocking, so that a FIFO without a writer opens at once.  No
// descriptor is marked close-on-exec: Tarnu starts no program.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

int open_path(const char* path, int* fd)
{
    if (strlen(path) < PATH_MAX) {
        *fd = open(path, OPEN_FLAGS);
        return *fd < 0 ? errno : 0;
    }
    // The kernel refuses a path of PATH_MAX bytes or more in one call, but
    // takes any depth one directory at a time.
    int directory = AT_FDCWD;
    const char* rest = path;
    if (*rest == '/') {
        directory = open("/", O_PATH | O_DIRECTORY);
        if (directory < 0) {
            return errno;
        }
    }
    char name[NAME_MAX + 1];
    for (;;) {
        while (*rest == '/') {
            ++rest;
        }
        const char* slash = strchr(rest, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - rest) : strlen(rest);
        const char* next = rest + length;
        while (*next == '/') {
            ++next;
        }
        const bool last = *next == '\0';
        int error = ENAMETOOLONG;
        int opened = -1;
        if (length < sizeof name) {
            memcpy(name, rest, length);
            name[length] = '\0';
            opened = openat(directory, name, last ? OPEN_FLAGS : O_PATH | O_DIRECTORY);
            error = errno;
        }
        if (directory != AT_FDCWD) {
            close(directory);
        }
        if (opened < 0) {
            return error;
        }
        if (last) {
            *fd = opened;
            return 0;
        }
        directory = opened;
        rest = next;
    }
}

#ifndef __GLIBC__
// The kernel's struct statx, for C libraries that do not declare it: a
// fixed part of the kernel's interface.
struct statx {
    uint32_t stx_mask;
    uint8_t unused_1[132];
    uint32_t stx_dev_major;
    uint32_t stx_dev_minor;
    uint64_t stx_mnt_id;
    uint8_t unused_2[104];
};
static_assert(sizeof(struct statx) == 256, "the kernel's statx");
constexpr unsigned STATX_MNT_ID = 0x1000u;

static int statx(int fd, const char* path, int flags, unsigned mask, struct statx* status)
{
    return static_cast<int>(syscall(SYS_statx, fd, path, flags, mask, status));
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

int mount_id_of(int fd, unsigned* mount_id, dev_t* device)
{
    struct statx status;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0) {
        return errno;
    }
    *device = makedev(status.stx_dev_major, status.stx_dev_minor);
    // Kernels before 5.8 give no mount id in statx, nor does qemu-user 7.2
    // (Debian 12's), which passes the id's bit on with the id left at 0 (an
    // id no mount in a process's table has); then the file handle request
    // gives it.
    *mount_id = 0;
    if ((status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id != 0) {
        *mount_id = static_cast<unsigned>(status.stx_mnt_id);
    } else if (!handle_mount_id(fd, mount_id)) {
        *mount_id = 0;
    }
    return 0;
}

// Whether 'fd' is on the mount 'mount_id'.  Where no mount id can be had,
// the filesystem's device number has to do, which tells apart every
// covering mount but a bind of the same filesystem (and not a btrfs
// subvolume, whose files show a device number of their own).
static int on_mount(int fd, unsigned mount_id, dev_t device, bool* same)
{
    unsigned id = 0;
    dev_t on_device = 0;
    const int error = mount_id_of(fd, &id, &on_device);
    if (error == 0) {
        *same = id != 0 ? id == mount_id : on_device == device;
    }
    return error;
}

int open_mount(const char* mount_point, unsigned mount_id, dev_t device, int* fd)
{
    int error = open_path(mount_point, fd);
    if (error != 0) {
        return error;
    }
    bool same = false;
    error = on_mount(*fd, mount_id, device, &same);
    if (error == 0 && !same) {
        error = MOUNT_COVERED;
    }
    if (error != 0) {
        close(*fd);
        *fd = -1;
    }
    return error;
}

#include "platform/linux/flush/open_mount.h"

#include <fcntl.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

// Reading is enough to flush, and opening read-only can never change the
// target.  Non-blocking, so that a FIFO without a writer opens at once.  No
// descriptor is marked close-on-exec: Tarnu starts no program.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

int open_path(const char* path, int* fd)
{
    if (strlen(path) < PATH_MAX) {
        *fd = system_open(path, OPEN_FLAGS);
        return *fd < 0 ? errno : 0;
    }
    // The kernel refuses a path of PATH_MAX bytes or more in one call, but
    // takes any depth one directory at a time.
    int directory = AT_FDCWD;
    const char* rest = path;
    if (*rest == '/') {
        directory = system_open("/", O_PATH | O_DIRECTORY);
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
            opened = system_openat(directory, name, last ? OPEN_FLAGS : O_PATH | O_DIRECTORY);
            error = errno;
        }
        if (directory != AT_FDCWD) {
            system_close(directory);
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

// One component at a time, each refused when it is a symbolic link: for
// kernels without openat2 (before 5.6, and emulators), and for a path too
// long for one call.
static int walk_directories(const char* path, int* fd)
{
    int directory = system_open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return errno;
    }
    char name[NAME_MAX + 1];
    for (const char* rest = path;;) {
        while (*rest == '/') {
            ++rest;
        }
        if (*rest == '\0') {
            *fd = directory;
            return 0;
        }
        const size_t length = strcspn(rest, "/");
        int error = ENAMETOOLONG;
        int opened = -1;
        if (length < sizeof name) {
            memcpy(name, rest, length);
            name[length] = '\0';
            opened = system_openat(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = errno;
        }
        system_close(directory);
        if (opened < 0) {
            return error;
        }
        directory = opened;
        rest += length;
    }
}

int open_directory_path(const char* path, int* fd)
{
    *fd = -1;
    if (path[0] != '/') {
        return EINVAL;
    }
    if (strlen(path) >= PATH_MAX) {
        return walk_directories(path, fd);
    }
    OpenHow how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS_FLAG;
    *fd = system_openat2(AT_FDCWD, path, &how);
    if (*fd >= 0) {
        return 0;
    }
    return errno == ENOSYS ? walk_directories(path, fd) : errno;
}

int mount_id_of(int fd, unsigned* mount_id, dev_t* device)
{
    return system_mount_of(fd, mount_id, device) == 0 ? 0 : errno;
}

// Whether 'fd' is on the mount 'mount_id'.  Where no mount id can be had,
// the filesystem's device number has to do, which tells apart every
// covering mount but a bind of the same filesystem (and not a btrfs
// subvolume, whose files show a device number of their own).
int is_on_mount(int fd, unsigned mount_id, dev_t device, bool* same)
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
    error = is_on_mount(*fd, mount_id, device, &same);
    if (error == 0 && !same) {
        error = MOUNT_COVERED;
    }
    if (error != 0) {
        system_close(*fd);
        *fd = -1;
    }
    return error;
}

int reopen_node(int node, int flags, int* fd)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", node);
    *fd = system_open(path, flags);
    return *fd < 0 ? errno : 0;
}

#include "platform/linux/flush_target.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>

#include "platform/linux/device_lookup.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/read_only.h"

constexpr long FUSE_SUPER_MAGIC = 0x65735546;

// fsync of what was opened.  It is the only flush a FUSE daemon hears of
// (syncfs stops at the kernel for FUSE), on vfat the only one that empties
// the device's write cache (its syncfs sends no cache flush), and on a
// block device it also empties the device's write cache.  EROFS is a
// failure: ext4 gives it once an error made it read-only, with its dirty
// data unwritten.  EINVAL, no fsync at all, is no failure where nothing
// can be held unwritten: a FIFO, a socket, a character device, a
// filesystem that is read-only or keeps nothing on a device (proc, sysfs).
static int sync_descriptor(int fd)
{
    if (fsync(fd) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL) {
        return error;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return errno;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return 0;
    }
    struct statvfs filesystem;
    if (fstatvfs(fd, &filesystem) != 0) {
        return errno;
    }
    return (filesystem.f_flag & ST_RDONLY) != 0 || major(status.st_dev) == 0 ? 0 : error;
}

static int sync_filesystem(int fd)
{
    if (syncfs(fd) != 0) {
        return errno;
    }
    const int error = sync_descriptor(fd);
    return error != 0 ? error : check_not_turned_read_only(fd);
}

// Whether something holds the block device exclusively, as a mounted
// filesystem does in whatever mount namespace it is mounted.  The probe's
// own claim ends as it closes.  A probe that fails for any other reason
// tells nothing, which counts as held: a filesystem may be there.
static bool device_is_held(int fd)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int probe = open(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    return true;
}

// The block layer's flush (BLKFLSBUF) writes out the filesystem mounted from
// the device in any mount namespace, and then the device's buffers, but it
// needs CAP_SYS_ADMIN and reports no writeback error.  So a mount that this
// process can reach is opened before it and flushed after it: that syncfs
// reports what went wrong during the ioctl.  Without the right, flushing
// that mount is all that can be done; a filesystem that we cannot reach (in
// another namespace, covered by another mount, or at a mount point too long
// to keep) then fails the flush, because its data was not reached.  A
// device that its partitions or the devices stacked on it hold is no sign of
// such a filesystem: those are flushed on their own.
static int flush_device(int fd, dev_t device, bool held_by_stored)
{
    DeviceMount mount;
    int error = open_device_mount(device, &mount);
    if (error != 0) {
        return error;
    }
    if (ioctl(fd, BLKFLSBUF, 0) != 0) {
        error = errno;
        if (error == EACCES || error == EPERM) {
            // Its reachable mount is flushed below; or no filesystem is on
            // it, and its own fsync is all there is.
            if (mount.fd >= 0 || (mount.unreachable == 0 && (held_by_stored || !device_is_held(fd)))) {
                error = 0;
            } else if (mount.unreachable == ENAMETOOLONG) {
                error = ENAMETOOLONG;
            }
        }
    } else if (mount.fd < 0 && mount.needs_mount) {
        // A btrfs member: the ioctl reached no filesystem.
        error = mount.unreachable;
    }
    if (error == 0 && mount.fd >= 0) {
        error = sync_filesystem(mount.fd);
    }
    // Last, so that whatever the filesystem (or a FUSE daemon) wrote to the
    // device on its flush is written out of the device's cache too.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (mount.fd >= 0) {
        close(mount.fd);
    }
    return error;
}

// The named device and everything stored on it, the upper layers first, so
// that what they write out reaches the devices below before those are
// flushed.  Each is flushed even when another failed; the first failure is
// the result.
static int flush_stored_devices(int fd, dev_t device)
{
    static StoredDevices stored;
    int first = find_stored_devices(device, &stored);
    if (first != 0) {
        return first;
    }
    char path[DEVICE_NAME_SIZE + 8];
    for (int index = stored.count - 1; index > 0; --index) {
        snprintf(path, sizeof path, "/dev/%s", stored.names[index]);
        int device_fd = -1;
        int error = open_device_source(path, stored.devices[index], &device_fd);
        if (error == 0) {
            error = flush_device(device_fd, stored.devices[index], stored.held[index]);
            close(device_fd);
        }
        if (first == 0) {
            first = error;
        }
    }
    const int error = flush_device(fd, device, stored.held[0]);
    return first != 0 ? first : error;
}

int flush_target(int fd, int flags)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return errno;
    }
    if (S_ISBLK(status.st_mode)) {
        return (flags & FLUSH_STORED) != 0 ? flush_stored_devices(fd, status.st_rdev)
                                           : flush_device(fd, status.st_rdev, false);
    }
    // A FUSE filesystem without a device of its own (bindfs, mergerfs,
    // sshfs) may show another filesystem, whose cache holds what was
    // written through it and which we cannot name: everything is written
    // out first.
    if (major(status.st_dev) == 0) {
        struct statfs filesystem;
        if (fstatfs(fd, &filesystem) != 0) {
            return errno;
        }
        if (filesystem.f_type == FUSE_SUPER_MAGIC) {
            sync();
        }
    }
    return sync_filesystem(fd);
}

#include "platform/linux/flush/flush_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <stdio.h>

#include "platform/linux/flush/device_mount.h"
#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/device_stack.h"
#include "platform/linux/flush/ext4_errors.h"
#include "platform/linux/flush/other_namespaces.h"
#include "platform/linux/flush/overlay_upper.h"
#include "platform/linux/flush/read_only.h"
#include "platform/linux/system/system_calls.h"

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
    if (system_fsync(fd) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL) {
        return error;
    }
    struct stat status;
    if (system_fstat(fd, &status) != 0) {
        return errno;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return 0;
    }
    struct statvfs filesystem;
    if (system_fstatvfs(fd, &filesystem) != 0) {
        return errno;
    }
    return (filesystem.f_flag & ST_RDONLY) != 0 || major(status.st_dev) == 0 ? 0 : error;
}

// 'device' is the number of the filesystem's block device, 0 for none;
// 'device_fd' that device open, or -1.
static int sync_filesystem(MountIndex* index, int fd, dev_t device, int device_fd)
{
    if (system_syncfs(fd) != 0) {
        return errno;
    }
    int error = sync_descriptor(fd);
    if (error == 0) {
        error = check_not_turned_read_only(index, fd);
    }
    return error != 0 ? error : check_ext4_not_stopped(index, device, fd, device_fd);
}

// Whether something holds the block device exclusively, as a mounted
// filesystem does in whatever mount namespace it is mounted.  The probe's
// own claim ends as it closes.  A probe that fails for any other reason
// tells nothing, which counts as held: a filesystem may be there.
static bool device_is_held(int fd)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int probe = system_open(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        system_close(probe);
        return false;
    }
    return true;
}

// Whether the filesystem on the open device 'fd', which has no mount in
// reach, still takes writes, as far as its superblock tells: the line of
// a covered mount; with none here, where something holds the device as a
// mounted filesystem does (its partitions and holders do not count), that
// of a mount in another namespace; ext4's errors.
static int check_unreached_filesystem(MountIndex* index, int fd, dev_t device, const DeviceMount& mount,
                                      bool has_holders)
{
    bool listed = false;
    int error = 0;
    if (mount.unreachable != 0) {
        error = check_superblock_not_turned(index, index->table_path, device, fd, &listed);
    } else if (!has_holders && device_is_held(fd)) {
        error = check_in_other_namespaces(index, device, fd);
    }
    return error != 0 ? error : check_ext4_not_stopped(index, device, -1, fd);
}

// The block layer's flush (BLKFLSBUF) writes out the filesystem mounted from
// the device in any mount namespace, and then the device's buffers, but it
// needs CAP_SYS_ADMIN and reports no writeback error.  So a mount that this
// process can reach is opened before it and flushed after it: that syncfs
// reports what went wrong during the ioctl.  Without the right, flushing
// that mount is all that can be done; a filesystem that we cannot reach (in
// another namespace, covered by another mount, or at a mount point too long
// to keep) then fails the flush, because its data was not reached.  A
// device that its partitions or holders claim is no sign of
// such a filesystem: those are flushed on their own.
static int flush_device(MountIndex* index, int fd, dev_t device, bool has_holders)
{
    DeviceMount mount;
    int error = open_device_mount(index, device, &mount);
    if (error != 0) {
        return error;
    }
    if (system_flush_block_device(fd) != 0) {
        error = errno;
        if (error == EACCES || error == EPERM) {
            // Its reachable mount is flushed below; or no filesystem is on
            // it, and its own fsync is all there is.
            if (mount.fd >= 0 || (mount.unreachable == 0 && (has_holders || !device_is_held(fd)))) {
                error = 0;
            } else if (mount.unreachable == ENAMETOOLONG) {
                error = ENAMETOOLONG;
            }
        }
    } else if (mount.fd < 0 && mount.needs_mount) {
        // A btrfs member: the ioctl reached no filesystem.
        error = mount.unreachable;
    }
    if (error == 0) {
        // A filesystem that an error stopped is told by its device as
        // well, in whatever namespace it is mounted.
        error = mount.fd >= 0 ? sync_filesystem(index, mount.fd, device, fd)
                              : check_unreached_filesystem(index, fd, device, mount, has_holders);
    }
    // Last, so that whatever the filesystem (or a FUSE daemon) wrote to the
    // device on its flush is written out of the device's cache too.
    if (error == 0 && system_fsync(fd) != 0) {
        error = errno;
    }
    if (mount.fd >= 0) {
        system_close(mount.fd);
    }
    return error;
}

// The named device and everything built on it, the upper layers first, so
// that what they write out reaches the devices below before those are
// flushed.  Each is flushed even when another failed; the first failure is
// the result.
static int flush_device_stack(MountIndex* index, int fd, dev_t device, FlushFailure* failure)
{
    DeviceStack stack;
    int first = find_device_stack(index->sysfs_root, device, &stack);
    if (first != 0) {
        return first;
    }
    char path[DEVICE_NAME_SIZE + 8];
    for (int at = stack.count - 1; at > 0; --at) {
        snprintf(path, sizeof path, "/dev/%s", stack.names[at]);
        int device_fd = -1;
        int error = open_device_source(path, stack.devices[at], &device_fd);
        if (error == 0) {
            error = flush_device(index, device_fd, stack.devices[at], stack.has_holders[at]);
            system_close(device_fd);
        }
        if (first == 0 && error != 0) {
            first = error;
            snprintf(failure->device, sizeof failure->device, "%s", path);
        }
    }
    const int error = flush_device(index, fd, device, stack.has_holders[0]);
    return first != 0 ? first : error;
}

// An overlay's syncfs writes out its upper layer's filesystem, but says
// nothing of whether that still takes writes: the upper layer's own flush
// and checks tell.
static int flush_overlay_upper(MountIndex* index, int fd)
{
    int upper = -1;
    int error = open_overlay_upper(index, fd, &upper);
    if (error != 0 || upper < 0) {
        return error;
    }
    struct stat status;
    error = system_fstat(upper, &status) != 0 ? errno : sync_filesystem(index, upper, status.st_dev, -1);
    system_close(upper);
    return error;
}

int flush_target(MountIndex* index, int fd, int flags)
{
    FlushFailure failure;
    return flush_target_telling(index, fd, flags, &failure);
}

int flush_target_telling(MountIndex* index, int fd, int flags, FlushFailure* failure)
{
    failure->device[0] = '\0';
    struct stat status;
    if (system_fstat(fd, &status) != 0) {
        return errno;
    }
    if (S_ISBLK(status.st_mode)) {
        return (flags & FLUSH_STACK) != 0 ? flush_device_stack(index, fd, status.st_rdev, failure)
                                          : flush_device(index, fd, status.st_rdev, false);
    }
    // A FUSE filesystem without a device of its own (bindfs, mergerfs,
    // sshfs) may show another filesystem, whose cache holds what was
    // written through it and which we cannot name: everything is written
    // out first.
    bool overlay = false;
    if (major(status.st_dev) == 0) {
        struct statfs filesystem;
        if (system_fstatfs(fd, &filesystem) != 0) {
            return errno;
        }
        if (filesystem.f_type == FUSE_SUPER_MAGIC) {
            system_sync();
        }
        overlay = filesystem.f_type == OVERLAYFS_SUPER_MAGIC;
    }
    const int error = sync_filesystem(index, fd, status.st_dev, -1);
    return error == 0 && overlay ? flush_overlay_upper(index, fd) : error;
}

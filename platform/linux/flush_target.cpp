#include "platform/linux/flush_target.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/linux/mount_table.h"

// fsync of what was opened.  It is the only flush a FUSE daemon hears of
// (syncfs stops at the kernel for FUSE), and on a block device it also
// empties the device's write cache.  Kinds of file that have no fsync (a
// FIFO, a character device: EINVAL; EROFS where the kernel gives that) have
// nothing of their own to write out, which is no failure.
static int sync_descriptor(int fd)
{
    if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS) {
        return 0;
    }
    return errno;
}

static int sync_filesystem(int fd)
{
    if (syncfs(fd) != 0) {
        return errno;
    }
    return sync_descriptor(fd);
}

// Whether something holds the block device exclusively, as a mounted
// filesystem does in whatever mount namespace it is mounted.  The probe's
// own claim ends as it closes.
static bool device_is_held(int fd)
{
    // "/proc/self/fd/" and the number, put together by hand: a formatting
    // function would be one more import for the loader to bind at start.
    static const char prefix[] = "/proc/self/fd/";
    char digits[12];
    size_t digit_count = 0;
    for (unsigned rest = static_cast<unsigned>(fd); digit_count == 0 || rest != 0; rest /= 10) {
        digits[digit_count++] = static_cast<char>('0' + rest % 10);
    }
    char path[sizeof prefix + sizeof digits];
    size_t length = 0;
    for (const char* in = prefix; *in != '\0'; ++in) {
        path[length++] = *in;
    }
    while (digit_count > 0) {
        path[length++] = digits[--digit_count];
    }
    path[length] = '\0';
    const int probe = open(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    return errno == EBUSY;
}

// The block layer's flush (BLKFLSBUF) writes out the filesystem mounted from
// the device in any mount namespace, and then the device's buffers, but it
// needs CAP_SYS_ADMIN and reports no writeback error.  So a mount that this
// process can see is opened before it and flushed after it: that syncfs
// reports what went wrong during the ioctl.  Without the right, flushing
// that mount is all that can be done; a device held by a filesystem that we
// cannot see then fails with the ioctl's EACCES, because its data was not
// reached.
static int flush_block_device(int fd, dev_t device)
{
    char mount_point[PATH_MAX];
    const int mounted = find_device_mount(device, mount_point, sizeof mount_point);
    if (mounted < 0) {
        return errno;
    }
    int mount_fd = -1;
    if (mounted == 1) {
        mount_fd = open(mount_point, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (mount_fd < 0) {
            return errno;
        }
    }

    int error = 0;
    if (ioctl(fd, BLKFLSBUF, 0) != 0) {
        error = errno;
        if ((error == EACCES || error == EPERM) && (mount_fd >= 0 || !device_is_held(fd))) {
            error = 0;
        }
    }
    if (error == 0 && mount_fd >= 0) {
        error = sync_filesystem(mount_fd);
    }
    // Last, so that whatever the filesystem (or a FUSE daemon) wrote to the
    // device on its flush is written out of the device's cache too.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (mount_fd >= 0) {
        close(mount_fd);
    }
    return error;
}

int flush_target(int fd)
{
    struct stat status;
    if (fstatat(fd, "", &status, AT_EMPTY_PATH) != 0) {
        return errno;
    }
    if (S_ISBLK(status.st_mode)) {
        return flush_block_device(fd, status.st_rdev);
    }
    return sync_filesystem(fd);
}

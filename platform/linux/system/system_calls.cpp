// The real kernel behind system_calls.h.
#include "platform/linux/system/system_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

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

int system_clock_gettime(clockid_t clock, struct timespec* time)
{
    return clock_gettime(clock, time);
}

int system_fstatfs(int fd, struct statfs* filesystem)
{
    return fstatfs(fd, filesystem);
}

uid_t system_getuid()
{
    return getuid();
}

uid_t system_geteuid()
{
    return geteuid();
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

ssize_t system_pread(int fd, void* buffer, size_t size, off_t offset)
{
    return pread(fd, buffer, size, offset);
}

// Closes every descriptor from 'first' to 'last'.
static void close_between(unsigned first, unsigned last)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0) == 0) {
        return;
    }
#endif
    // Without close_range (before 5.9): as many as the process may open.
    const long most = sysconf(_SC_OPEN_MAX);
    const unsigned highest = most > 0 && most <= 1048576 ? static_cast<unsigned>(most - 1) : 1023u;
    const unsigned end = highest < last ? highest : last;
    for (unsigned fd = first; fd <= end; ++fd) {
        close(static_cast<int>(fd));
    }
}

// The child of system_probe_writes: keeps no descriptor but 'fd' and its
// answer's, so that a child still waiting holds no pipe of its parent's
// (a reader of the parent's output would wait for it too).
[[noreturn]] static void probe_in_child(int fd, int answer)
{
    const auto low = static_cast<unsigned>(fd < answer ? fd : answer);
    const auto high = static_cast<unsigned>(fd < answer ? answer : fd);
    if (low > 0) {
        close_between(0, low - 1);
    }
    if (high > low + 1) {
        close_between(low + 1, high - 1);
    }
    close_between(high + 1, ~0u);
    int error = 0;
    if (fsetxattr(fd, "trusted.tarnu", "", 0, XATTR_CREATE | XATTR_REPLACE) != 0) {
        error = errno;
        if (error == EPERM) {
            error = fsetxattr(fd, "user.tarnu", "", 0, XATTR_CREATE | XATTR_REPLACE) != 0 ? errno : 0;
        }
    }
    const ssize_t written = write(answer, &error, sizeof error);
    _exit(written == sizeof error ? 0 : 1);
}

int system_probe_writes(int fd, int bound_ms)
{
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t child = fork();
    if (child == 0) {
        probe_in_child(fd, answer[1]);
    }
    const int fork_error = errno;
    close(answer[1]);
    int error = fork_error;
    if (child > 0) {
        pollfd ready = {answer[0], POLLIN, 0};
        int polled = 0;
        do {
            polled = poll(&ready, 1, bound_ms);
        } while (polled < 0 && errno == EINTR);
        error = ETIMEDOUT;
        if (polled > 0 && read(answer[0], &error, sizeof error) != sizeof error) {
            error = ECHILD;  // the child ended without an answer: nothing is told
        }
        if (error != ETIMEDOUT) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    close(answer[0]);
    return error;
}

int system_flush_block_device(int fd)
{
    return ioctl(fd, BLKFLSBUF, 0);
}

int system_btrfs_fs_info(int fd, BtrfsFsInfo* info)
{
    return ioctl(fd, BTRFS_FS_INFO_REQUEST, info);
}

int system_loop_backing_device(int fd, dev_t* device)
{
    // Cleared first: valgrind knows no size for this request, and would
    // take what the kernel wrote for undefined.
    LoopInfo64 info;
    memset(&info, 0, sizeof info);
    if (ioctl(fd, LOOP_GET_STATUS64_REQUEST, &info) != 0) {
        return -1;
    }
    const uint64_t encoded = info.device;
    *device = makedev(static_cast<unsigned>((encoded & 0xfff00u) >> 8),
                      static_cast<unsigned>((encoded & 0xffu) | ((encoded >> 12) & 0xfff00u)));
    return 0;
}

// The kernel's struct statx, fixed by its interface: one layout for every
// C library, musl's static build included, which may not declare it.
struct KernelStatx {
    uint32_t stx_mask;
    uint8_t unused_1[24];
    uint16_t stx_mode;
    uint8_t unused_2[98];
    uint32_t stx_rdev_major;
    uint32_t stx_rdev_minor;
    uint32_t stx_dev_major;
    uint32_t stx_dev_minor;
    uint64_t stx_mnt_id;
    uint8_t unused_3[104];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's statx");
constexpr unsigned TYPE_MASK = 0x1u;         // STATX_TYPE
constexpr unsigned MOUNT_ID_MASK = 0x1000u;  // STATX_MNT_ID
constexpr int DONT_SYNC_FLAG = 0x4000;       // AT_STATX_DONT_SYNC

static int statx_of(int directory, const char* path, int flags, KernelStatx* status)
{
    return static_cast<int>(
        syscall(SYS_statx, directory, path, flags | DONT_SYNC_FLAG, TYPE_MASK | MOUNT_ID_MASK, status));
}

// The mount id that a file handle request reports beside the handle, the
// way to it before statx had one: true with *mount_id set, or false where
// the filesystem makes no handles (many FUSE filesystems).
static bool handle_mount_id(int directory, const char* path, int flags, unsigned* mount_id)
{
    // Room for the largest handle, which the kernel fills behind the header.
    alignas(struct file_handle) unsigned char request[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(request);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int id = -1;
    if (name_to_handle_at(directory, path, handle, &id, flags) != 0 || id < 0) {
        return false;
    }
    *mount_id = static_cast<unsigned>(id);
    return true;
}

// The mount id that statx gives, or else the file handle request: 0 where
// neither tells.  Kernels before 5.8 give no mount id in statx, nor does
// qemu-user 7.2 (Debian 12's), which passes the id's bit on with the id
// left at 0 (an id no mount in a process's table has).
static unsigned mount_id_from(const KernelStatx& status, int directory, const char* path, int flags)
{
    unsigned mount_id = 0;
    if ((status.stx_mask & MOUNT_ID_MASK) != 0 && status.stx_mnt_id != 0) {
        mount_id = static_cast<unsigned>(status.stx_mnt_id);
    } else if (!handle_mount_id(directory, path, flags, &mount_id)) {
        mount_id = 0;
    }
    return mount_id;
}

unsigned system_mount_id_from(unsigned statx_mask, unsigned long long statx_mount_id, int fd)
{
    KernelStatx status;
    memset(&status, 0, sizeof status);
    status.stx_mask = statx_mask;
    status.stx_mnt_id = statx_mount_id;
    return mount_id_from(status, fd, "", AT_EMPTY_PATH);
}

int system_mount_of(int fd, unsigned* mount_id, dev_t* device)
{
    KernelStatx status;
    if (statx_of(fd, "", AT_EMPTY_PATH, &status) != 0) {
        return -1;
    }
    *device = makedev(status.stx_dev_major, status.stx_dev_minor);
    *mount_id = mount_id_from(status, fd, "", AT_EMPTY_PATH);
    return 0;
}

int system_path_status(const char* path, PathStatus* status)
{
    KernelStatx kernel;
    if (statx_of(AT_FDCWD, path, 0, &kernel) != 0) {
        return -1;
    }
    status->block_device = (kernel.stx_mode & S_IFMT) == S_IFBLK;
    status->device = makedev(kernel.stx_dev_major, kernel.stx_dev_minor);
    status->rdev = makedev(kernel.stx_rdev_major, kernel.stx_rdev_minor);
    status->mount_id = mount_id_from(kernel, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
    return 0;
}

DIR* system_opendir(const char* path)
{
    return opendir(path);
}

struct dirent* system_readdir(DIR* listing)
{
    return readdir(listing);
}

int system_closedir(DIR* listing)
{
    return closedir(listing);
}

int system_fchdir(int fd)
{
    return fchdir(fd);
}

int system_chdir(const char* path)
{
    return chdir(path);
}

int system_umount(const char* name)
{
    return umount2(name, UMOUNT_NOFOLLOW);
}

int system_write_attribute(const char* path, const char* value)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    const size_t length = strlen(value);
    const ssize_t written = write(fd, value, length);
    int error = written < 0 ? errno : static_cast<size_t>(written) == length ? 0 : EIO;
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    errno = error;
    return error == 0 ? 0 : -1;
}

int system_scsi_stop(int fd)
{
    // START STOP UNIT with START and LOEJ clear: the drive writes out its
    // cache and spins down, as udisks stops a drive before powering it off.
    unsigned char command[6] = {0x1b, 0, 0, 0, 0, 0};
    unsigned char sense[32] = {};
    sg_io_hdr_t request;
    memset(&request, 0, sizeof request);
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_NONE;
    request.cmd_len = sizeof command;
    request.cmdp = command;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = 30 * 1000;
    if (ioctl(fd, SG_IO, &request) != 0) {
        return -1;
    }
    if ((request.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        errno = EIO;
        return -1;
    }
    return 0;
}

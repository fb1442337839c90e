// The kernel32 operations on POSIX systems, doing the real work: a device
// path names a drive letter's mount point or any path, and a flush writes out
// the filesystem that holds it (and a block device's own buffers).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/kernel32.h"
#include "platform/posix/mount_table.h"

// Like Windows, the reason of the last failed operation, kept apart from
// errno so that later library calls cannot change it.
static DWORD last_error = 0;

static BOOL fail(int error)
{
    last_error = static_cast<DWORD>(error);
    return 0;
}

// A handle is the file descriptor itself, as the pointer of that value.
static int handle_to_fd(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

static HANDLE fd_to_handle(int fd)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle carries the descriptor, as Win32 handles are opaque values.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

static HANDLE fail_open(int error)
{
    fail(error);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): Win32 defines the invalid handle as the pointer value -1.
    return INVALID_HANDLE_VALUE;
}

UINT SetErrorMode(UINT mode)
{
    // POSIX shows no error dialogs.  What does end a run here instead of
    // reporting to the caller is a write to a closed pipe: ignore SIGPIPE, so
    // that such a write fails with EPIPE and the run still ends with the
    // flush's status.
    if ((mode & SEM_FAILCRITICALERRORS) != 0) {
        signal(SIGPIPE, SIG_IGN);
    }
    return 0;
}

DWORD GetLogicalDrives()
{
    DWORD drives = 1u << 2;  // C: is the root filesystem
    const int lettered = find_lettered_mount(-1, nullptr, 0);
    for (int index = 0; index < lettered; ++index) {
        drives |= 1u << (3 + index);
    }
    return drives;
}

// A letter and a colon, nothing else: "C:" and "c:" alike.
static bool is_drive_name(const char* name)
{
    const char letter = name[0];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           name[1] == ':' && name[2] == '\0';
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file)
{
    // Reading is enough to flush, and opening read-only can never change
    // the target.  Access, sharing and attributes have no POSIX meaning here.
    static_cast<void>(desired_access);
    static_cast<void>(share_mode);
    static_cast<void>(security_attributes);
    static_cast<void>(creation_disposition);
    static_cast<void>(flags_and_attributes);
    static_cast<void>(template_file);

    const char* path = file_name;
    if (std::strncmp(path, "\\\\.\\", 4) == 0) {
        path += 4;
    }

    char mount_point[PATH_MAX];
    if (is_drive_name(path)) {
        const int letter = path[0] & ~0x20;  // upper case
        if (letter == 'C') {
            path = "/";
        } else {
            const int index = letter - 'D';
            const int lettered = index >= 0 ? find_lettered_mount(index, mount_point, sizeof mount_point) : 0;
            if (lettered < 0) {
                return fail_open(errno);
            }
            if (index >= lettered) {
                return fail_open(ENOENT);
            }
            path = mount_point;
        }
    }

    // Non-blocking, so that a FIFO without a writer opens at once; never the
    // controlling terminal; not inherited by anything we might start.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fail_open(errno);
    }
    return fd_to_handle(fd);
}

// Writes out the filesystem mounted from a block device, if any.
static bool sync_mounted_filesystem(dev_t device)
{
    char mount_point[PATH_MAX];
    const int mounted = find_device_mount(device, mount_point, sizeof mount_point);
    if (mounted < 0) {
        fail(errno);
        return false;
    }
    if (mounted == 0) {
        return true;
    }
    const int fd = open(mount_point, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    const bool synced = syncfs(fd) == 0;
    const int error = errno;
    close(fd);
    if (!synced) {
        fail(error);
    }
    return synced;
}

BOOL FlushFileBuffers(HANDLE file)
{
    const int fd = handle_to_fd(file);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return fail(errno);
    }
    if (S_ISBLK(status.st_mode)) {
        // The files' data lives in the filesystem's cache, not in the
        // device's: write that out first, then the device's own buffers.
        if (!sync_mounted_filesystem(status.st_rdev)) {
            return 0;
        }
        if (fsync(fd) != 0) {
            return fail(errno);
        }
        return 1;
    }
    if (syncfs(fd) != 0) {
        return fail(errno);
    }
    return 1;
}

BOOL CloseHandle(HANDLE object)
{
    if (close(handle_to_fd(object)) != 0) {
        return fail(errno);
    }
    return 1;
}

DWORD GetLastError()
{
    return last_error;
}

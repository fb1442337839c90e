// The kernel32 operations on Linux, doing the real work: a device
// path names a drive letter's mount point or any path, and a flush writes out
// the filesystem that holds it (and a block device's own buffers).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/kernel32.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/flush_target.h"
#include "platform/linux/text.h"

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
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

static HANDLE fail_open(int error)
{
    fail(error);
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
    return drive_mask();
}

// A letter and a colon, nothing else: "C:" and "c:" alike.
static bool is_drive_name(const char* name)
{
    const char letter = name[0];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':' &&
           name[2] == '\0';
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

    const char* path = text_after(file_name, "\\\\.\\");
    if (path == nullptr) {
        path = file_name;
    }
    if (is_drive_name(path)) {
        const int error = drive_mount_point(path[0], &path);
        if (error != 0) {
            return fail_open(error);
        }
    }

    // Non-blocking, so that a FIFO without a writer opens at once; never the
    // controlling terminal.  No descriptor is marked close-on-exec: Tarnu
    // starts no program, and musl would spend a call on each.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fail_open(errno);
    }
    return fd_to_handle(fd);
}

BOOL FlushFileBuffers(HANDLE file)
{
    const int error = flush_target(handle_to_fd(file));
    if (error != 0) {
        return fail(error);
    }
    return 1;
}

DWORD GetLastError()
{
    return last_error;
}

// The kernel32 operations on Linux, doing the real work: a device path names
// a drive letter or any path, and a flush writes out the filesystem that
// holds it (and a block device's own buffers and what is built on it).
#include <signal.h>

#include <stdint.h>
#include <string.h>

#include "platform/kernel32.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/flush_target.h"
#include "platform/linux/flush/kernel32_linux.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

// Like Windows, the reason of the last failed operation, kept apart from
// errno so that later library calls cannot change it.
static DWORD last_error = 0;

// The run's mount index, set up on first use unless a test gave its own.
static MountIndex* mounts = nullptr;

void kernel32_use_mounts(MountIndex* index)
{
    mounts = index;
}

static MountIndex* mount_index()
{
    if (mounts == nullptr) {
        static MountIndex own;
        mount_index_init(&own, MOUNT_TABLE_PATH, "/sys");
        mounts = &own;
    }
    return mounts;
}

static BOOL fail(int reason)
{
    last_error = static_cast<DWORD>(reported_error(reason));
    return 0;
}

// A handle is the file descriptor and what it was opened as, the flags of
// its flush: a name the user typed flushes what is built on a device, Z:
// every filesystem past its own.
constexpr int FLUSH_PAST_Z = 2;
constexpr int HANDLE_FLAG_BITS = 2;

static int handle_to_fd(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) >> HANDLE_FLAG_BITS);
}

static int handle_flags(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) & ((1 << HANDLE_FLAG_BITS) - 1));
}

static HANDLE fd_to_handle(int fd, int flags)
{
    static_assert((FLUSH_STACK | FLUSH_PAST_Z) < (1 << HANDLE_FLAG_BITS), "the flags fit");
    return reinterpret_cast<HANDLE>((static_cast<intptr_t>(fd) << HANDLE_FLAG_BITS) | flags);
}

static HANDLE fail_open(int error)
{
    fail(error);
    return INVALID_HANDLE_VALUE;
}

UINT SetErrorMode(UINT mode)
{
    // Linux shows no error dialogs.  What does end a run here instead of
    // reporting to the caller is a write to a closed pipe: ignore SIGPIPE, so
    // that such a write fails with EPIPE and the run still ends with the
    // flush's status.
    if ((mode & SEM_FAILCRITICALERRORS) != 0) {
        signal(SIGPIPE, SIG_IGN);
    }
    return 0;
}

// Set by the all-volumes run's GetLogicalDrives: the first flush begins
// with one sync.
static bool sync_pending = false;

DWORD GetLogicalDrives()
{
    // Only the all-volumes run asks.  One sync lets the kernel write every
    // device at once; each volume's own flush then finds little left to
    // wait for, and still reports that volume's writeback errors, which
    // sync leaves unseen.  It waits with the first flush, not here: sync
    // can wait on any device (a stopped FUSE daemon, a suspended device
    // mapper device), and by then the lines printed before the first
    // volume's open have been written out.
    sync_pending = true;
    return drive_mask(mount_index());
}

static void flush_pending_sync()
{
    if (sync_pending) {
        sync_pending = false;
        system_sync();
    }
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file)
{
    // Opened read-only whatever was asked: reading is enough to flush.
    // Sharing and attributes have no meaning here.
    static_cast<void>(desired_access);
    static_cast<void>(share_mode);
    static_cast<void>(security_attributes);
    static_cast<void>(creation_disposition);
    static_cast<void>(flags_and_attributes);
    static_cast<void>(template_file);

    static const char prefix[] = "\\\\.\\";
    const char* path = file_name;
    if (strncmp(path, prefix, sizeof prefix - 1) == 0) {
        path += sizeof prefix - 1;
    }
    int fd = -1;
    const bool letter = is_drive_name(path);
    const int error = letter ? drive_open(mount_index(), path[0], &fd) : open_path(path, &fd);
    const bool more = letter && drive_stands_for_more(path[0]);
    if (error != 0) {
        // The filesystems past Z: are flushed even when Z:'s own volume
        // cannot be opened; its message reports that failure, the first.
        if (more) {
            flush_pending_sync();
            static_cast<void>(drive_flush_more(mount_index()));
        }
        return fail_open(error);
    }
    return fd_to_handle(fd, letter ? (more ? FLUSH_PAST_Z : 0) : FLUSH_STACK);
}

BOOL FlushFileBuffers(HANDLE file)
{
    flush_pending_sync();
    const int flags = handle_flags(file);
    int error = flush_target(mount_index(), handle_to_fd(file), flags & FLUSH_STACK);
    if ((flags & FLUSH_PAST_Z) != 0) {
        const int more = drive_flush_more(mount_index());
        error = error != 0 ? error : more;
    }
    if (error != 0) {
        return fail(error);
    }
    return 1;
}

DWORD GetLastError()
{
    return last_error;
}

// An ext4 that an error stopped while it still says it is writable.  With
// errors=remount-ro an error aborts the journal: every write after it is
// refused with EROFS, yet the superblock and statvfs still say "rw" on
// kernels that no longer set the read-only flag, and syncfs returns 0 with
// the dirty data still in memory.  What the kernel does show is the error
// it recorded (/sys/fs/ext4/DEV/errors_count, last_error_time) and, from
// 6.15 on, "emergency_ro" among the options.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_EXT4_ERRORS_H
#define TARNU_PLATFORM_LINUX_FLUSH_EXT4_ERRORS_H

#include <sys/types.h>

#include "platform/linux/flush/mount_index.h"

// What ext4 tells of one filesystem.
struct Ext4Errors {
    unsigned long count;      // errors_count: every error the superblock recorded
    long long last_error;     // last_error_time, seconds since the epoch (0: none)
    bool errors_continue;     // errors=continue: an error does not stop writes
    bool emergency_ro;        // 6.15 and later: stopped by an error
    long long mount_started;  // seconds since the epoch this mount began, 0: not known
    long long boot;           // seconds since the epoch the machine started
};

// Whether those say that the filesystem stopped taking writes during this
// mount: an error recorded at or after its start (the start's own second
// counts, as the times are whole seconds), or after the machine's start
// when the mount's is not known.  An error from before this mount belongs
// to a filesystem that has been writing since.
bool ext4_stopped_by_error(const Ext4Errors& errors);

// EROFS when the ext4 filesystem on block device 'device' was stopped by an
// error during this mount, 0 when it was not or no ext4 is mounted from it,
// or the errno value of why that could not be told.
int check_ext4_not_stopped(const MountIndex* index, dev_t device);

#endif

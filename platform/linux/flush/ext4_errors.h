// An ext4 that an error stopped while it still says it is writable.  With
// errors=remount-ro an error aborts the journal (or shuts the filesystem
// down): every write after it is refused, yet the superblock and statvfs
// still say "rw" on kernels that no longer set the read-only flag, and
// syncfs returns 0 with the dirty data still in memory.  What the kernel
// does show is the error it recorded (/sys/fs/ext4/DEV/errors_count,
// last_error_time), from 6.15 on "emergency_ro" among the options, and,
// to whoever asks it for a write, the refusal itself.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_EXT4_ERRORS_H
#define TARNU_PLATFORM_LINUX_FLUSH_EXT4_ERRORS_H

#include <sys/types.h>

#include "platform/linux/flush/mount_index.h"

// No write was asked for: no descriptor on a writable mount of it.
constexpr int PROBE_NOT_MADE = -1;

// How long a write that changes nothing may take to be answered: a frozen
// filesystem answers when it is thawed.
constexpr int PROBE_BOUND_MS = 3000;

// What ext4 tells of one filesystem.
struct Ext4Errors {
    unsigned long count;   // errors_count: every error the superblock recorded
    long long last_error;  // last_error_time, seconds since the epoch (0: none)
    bool errors_continue;  // errors=continue: an error does not stop writes
    bool emergency_ro;     // 6.15 and later: stopped by an error
    // What a write that changes nothing met (system_probe_writes): 0 when
    // the filesystem would take it, else the errno value of the answer, or
    // PROBE_NOT_MADE.
    int probe;
    // The superblock's own time of this mount (s_mtime), by the clock that
    // dated the error as it was then; 0 when the device could not be read.
    long long super_mounted;
    long long mount_started;  // seconds since the epoch this mount began by today's clock, 0: not known
    long long boot;           // seconds since the epoch the machine started, by today's clock
};

// 0 when those say that the filesystem takes writes, else the errno value
// of why not: the refusal of a write, which tells it as it is now; or,
// where no write could be asked for, EROFS for an error recorded during
// this mount.  A mount's start by the superblock's time is dated by the
// same clock as the error; by today's clock (the journal thread's start,
// else the machine's) it is off by every step of the clock since.  The
// start's own second counts, as the times are whole seconds.  An error
// from before this mount belongs to a filesystem that has been writing
// since.
int ext4_stopped_by_error(const Ext4Errors& errors);

// 0 when the ext4 filesystem on block device 'device' takes writes, or no
// ext4 is mounted from it; EROFS (or the errno value of a write refused)
// when an error stopped it during this mount; or the errno value of why
// that could not be told.  'filesystem' is a descriptor on a mount of it
// (-1: none in reach), 'device_fd' one of the device (-1: none open yet).
int check_ext4_not_stopped(const MountIndex* index, dev_t device, int filesystem, int device_fd);

#endif

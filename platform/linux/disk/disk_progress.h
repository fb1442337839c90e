// A progress line on standard error while a disk's data drains: what the
// disk has written since the wait began, at what rate, and what the
// system still holds unwritten.  Rewritten in place about twice a second,
// and only on a terminal.
#ifndef TARNU_PLATFORM_LINUX_DISK_DISK_PROGRESS_H
#define TARNU_PLATFORM_LINUX_DISK_DISK_PROGRESS_H

#include <limits.h>
#include <pthread.h>

#include "platform/linux/disk/disk.h"

// The line's thread and what it reads, owned by the caller; set up with
// progress_init before the first start.
struct Progress {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    bool running;
    bool stopping;
    char stat_path[PATH_MAX];
    const char* memory_path;
    char disk_name[DEVICE_NAME_SIZE];
};

void progress_init(Progress* progress);

// Starts showing progress for 'disk' (from 'sysfs_root' and 'meminfo_path')
// when standard error is a terminal; nothing otherwise.  The first line
// comes half a second in, so that a short wait shows none.
void progress_start(Progress* progress, const char* sysfs_root, const char* meminfo_path, const Disk* disk);

// Stops it and clears the line, before anything else is written.
void progress_stop(Progress* progress);

#endif

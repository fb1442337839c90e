// A progress line on standard error while a disk's data drains: what the
// disk has written since the wait began, at what rate, and what the
// system still holds unwritten.  Rewritten in place about twice a second,
// and only on a terminal.
#ifndef TARNU_PLATFORM_LINUX_DISK_PROGRESS_H
#define TARNU_PLATFORM_LINUX_DISK_PROGRESS_H

#include "platform/linux/disk.h"

// Starts showing progress for 'disk' (from 'sysfs_root' and 'meminfo_path')
// when standard error is a terminal; nothing otherwise.  The first line
// comes half a second in, so that a short wait shows none.
void progress_start(const char* sysfs_root, const char* meminfo_path, const Disk* disk);

// Stops it and clears the line, before anything else is written.
void progress_stop();

#endif

// Ejecting one disk, as root through the kernel or as a user through
// udisks2, and the messages of both.
#ifndef TARNU_APP_EJECT_DISK_H
#define TARNU_APP_EJECT_DISK_H

#include "app/eject.h"
#include "platform/linux/disk.h"
#include "platform/linux/disk_users.h"
#include "platform/linux/mount_index.h"

// Each returns EJECT_OK once the disk is safe to remove, or the status of
// the stop, with its line on standard error.
int eject_disk(const Disk* disk, const EjectOptions* options);
int eject_through_udisks(const Disk* disk, const EjectOptions* options);

extern const char SYSFS[];
extern const char PROC[];
extern const char MEMINFO[];

// The mount index of each step that needs one (finding the named disks, a
// flush), set up afresh by each.
extern MountIndex eject_mounts;

// Tarnu's flush of the disk's device node (as root): every filesystem on
// the disk and on what is built on it, then the devices' own buffers and
// caches.  "Flushed /dev/NAME" and 'again' on success.
int flush_disk(const Disk* disk, const char* again);

// After the first flush: the system's root, a swap area, a holder, a disk
// that is not removable (unless forced), programs using it.  EJECT_OK or
// the stop's status, its lines written.
int check_in_the_way(const Disk* disk, const DiskMounts* mounts, const EjectOptions* options,
                     const char* description);

// A mount point for a message.
const char* shown_mount_point(const DiskMounts* mounts, int index);

#endif

// Taking a disk out of use: unmounting its filesystems, making sure that
// nothing else has it, and powering it off as udisks does.
#ifndef TARNU_PLATFORM_LINUX_DISK_EJECT_H
#define TARNU_PLATFORM_LINUX_DISK_EJECT_H

#include <sys/types.h>

#include "platform/linux/disk.h"

// Unmounts the mount 'mount_id' (the table's first field) of filesystem
// 'device' at 'mount_point', and no other: not one mounted over it, nor
// what a path changed since the table was read leads to.  Never lazily: a
// busy filesystem stays mounted (EBUSY).  Returns 0, MOUNT_COVERED
// (reasons.h), or the errno value of why it could not.
int unmount_mount(const char* mount_point, unsigned mount_id, dev_t device);

// Opens the disk exclusively, as a filesystem mounts its device: this
// fails while it or a partition is mounted (in any mount namespace), built
// on, or claimed, and while the descriptor stays open nothing else can
// claim either.  Returns 0, or the errno value (EBUSY:
// in use) with the device's name in *busy.
int claim_disk(const Disk* disk, const char** busy);

// Closes what claim_disk opened.
void release_disk();

// Waits up to 5 s for the disk to leave sysfs under 'sysfs_root', as a
// powered-off disk does a moment after the request returns; false when it
// stays.
bool disk_gone(const char* sysfs_root, const Disk* disk);

// Powers the disk off through sysfs under 'sysfs_root': deletes the SCSI
// disk (its cache is written out first, and it is stopped), then removes
// the USB device it is on, which turns off its port where the hub can.
// Returns 0 once the disk is gone from sysfs, ENOTSUP for a disk that is
// no SCSI disk (nothing to power off), or the errno value of the step
// that failed.
int power_off_disk(const char* sysfs_root, const Disk* disk);

#endif

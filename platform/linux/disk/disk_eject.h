// Taking a disk out of use: unmounting its filesystems, making sure that
// nothing else has it, and powering it off as udisks does.  Every act goes
// through system_calls.h.
#ifndef TARNU_PLATFORM_LINUX_DISK_DISK_EJECT_H
#define TARNU_PLATFORM_LINUX_DISK_DISK_EJECT_H

#include <sys/types.h>

#include "platform/linux/disk/disk.h"

// Unmounts the mount 'mount_id' (the table's first field) of filesystem
// 'device' at 'mount_point', and no other: not one mounted over it, nor
// what a path changed since the table was read leads to (its directories
// are found without following a symbolic link).  Never lazily: a busy
// filesystem stays mounted (EBUSY).  Returns 0, MOUNT_COVERED (reasons.h),
// or the errno value of why it could not.
int unmount_mount(const char* mount_point, unsigned mount_id, dev_t device);

// The disks held open exclusively, as a filesystem holds its device: while
// they are, nothing can mount or claim them or a partition of theirs.
constexpr int MAX_CLAIMS = 16;
struct DiskClaim {
    int count;
    int fds[MAX_CLAIMS];
    dev_t devices[MAX_CLAIMS];
};

void disk_claim_init(DiskClaim* claim);

// Opens the disk exclusively: this fails while it or a partition is
// mounted (in any mount namespace), built on, or claimed.  Returns 0, or
// the errno value (EBUSY: in use) with the device's name in *busy.
int claim_disk(DiskClaim* claim, const Disk* disk, const char** busy);

// The descriptor of a disk claimed, or -1.
int claimed_fd(const DiskClaim* claim, dev_t device);

// Closes every claim.
void release_disks(DiskClaim* claim);

// How long a powered-off disk may take to leave sysfs.
constexpr int DISK_GONE_WAIT_MS = 5000;

// Waits up to 'wait_ms' for the disk to leave sysfs under 'sysfs_root', as
// a powered-off disk does a moment after the request returns; false when
// it stays, or when sysfs cannot tell.
bool disk_gone(const char* sysfs_root, const Disk* disk, int wait_ms);

// The other disks on the USB device that 'disk' is on (a card reader's
// slots, each a LUN): their numbers in 'siblings'.  Returns 0 (none where
// the disk is on no USB device), ENOBUFS past 'size', or an errno value.
int find_usb_siblings(const char* sysfs_root, const Disk* disk, dev_t* siblings, int size, int* count);

// Powers the disk off through sysfs under 'sysfs_root': stops it (SCSI
// START STOP UNIT on 'fd', its claimed descriptor), deletes the SCSI disk
// (which writes its cache out first), and, with 'remove_usb', removes the
// USB device it is on, which turns off its port where the hub can.
// Returns 0 once the disk is gone from sysfs, ENOTSUP for a disk that is
// no SCSI disk (nothing to power off), or the errno value of the step
// that failed.
int power_off_disk(const char* sysfs_root, const Disk* disk, int fd, bool remove_usb, int wait_ms);

#endif

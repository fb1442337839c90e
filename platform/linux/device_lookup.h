// Block devices: the mount of the filesystem on one, the device node named
// as a mount's source, and every device stored on one (sysfs).
#ifndef TARNU_PLATFORM_LINUX_DEVICE_LOOKUP_H
#define TARNU_PLATFORM_LINUX_DEVICE_LOOKUP_H

#include <sys/types.h>

#include <errno.h>

// The mount table and the sysfs tree to read, /proc/self/mountinfo and /sys
// unless tests give fixtures.
void device_lookup_use(const char* table_path, const char* sysfs_root);

// The mount table in use, as device_lookup_use set it.
const char* mount_table_in_use();

// Why the filesystem on a device could not be flushed through a mount of
// it: it is mounted, but in no place that this process can reach (another
// mount namespace).
constexpr int MOUNT_UNREACHABLE = EBUSY;

// A mount of the filesystem on a block device, as open_device_mount finds it.
struct DeviceMount {
    int fd;           // open on the mount, or -1 when none can be reached
    int unreachable;  // then 0 when no mount is known, or why it cannot be reached
    // Whether the block layer's flush of the device does not reach the
    // filesystem (a btrfs member): it is then flushed through its mount
    // or not at all.
    bool needs_mount;
};

// Opens a mount of the filesystem on block device 'device' that this
// process can reach: one whose table line shows the device's number, or
// for a btrfs member the mount of its filesystem.  Returns 0 with *found
// filled (its fd may be -1; unreachable is then 0 when no mount in this
// namespace is from the device, or MOUNT_COVERED, ENAMETOOLONG for a mount
// point too long to keep, or MOUNT_UNREACHABLE).  Any other failure, the
// table's included, is returned as its errno value.
int open_device_mount(dev_t device, DeviceMount* found);

// Opens 'source', a mount's source, when it is a device node under /dev of
// block device 'device', found without being led out of /dev and checked
// before it is opened.  Returns 0 with *fd set, or an errno value (ENODEV
// when the source is no such node).
int open_device_source(const char* source, dev_t device, int* fd);

constexpr int MAX_STORED_DEVICES = 64;
constexpr int DEVICE_NAME_SIZE = 64;

// A block device and the devices stored on it, first the device itself,
// then in the order found: each device comes after the one it is stored on.
struct StoredDevices {
    int count;
    dev_t devices[MAX_STORED_DEVICES];
    char names[MAX_STORED_DEVICES][DEVICE_NAME_SIZE];  // the kernel's, as under /dev
    // Whether a partition or a holder of the device is in the list: they
    // hold it exclusively, as a mounted filesystem would.
    bool held[MAX_STORED_DEVICES];
};

// Fills *stored with 'device' and, followed down every layer, its
// partitions, the devices that hold it (device mapper, md, bcache: sysfs
// holders/) and the loop devices whose backing file is its device node.
// Returns 0, or an errno value: the sysfs tree cannot be read, or more
// than MAX_STORED_DEVICES (ENOBUFS).
int find_stored_devices(dev_t device, StoredDevices* stored);

#endif

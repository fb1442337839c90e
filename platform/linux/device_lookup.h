// Block devices: the mount of the filesystem on one, the device node named
// as a mount's source, and every device stored on one (sysfs).
#ifndef TARNU_PLATFORM_LINUX_DEVICE_LOOKUP_H
#define TARNU_PLATFORM_LINUX_DEVICE_LOOKUP_H

#include <sys/types.h>

// The mount table and the sysfs tree to read, /proc/self/mountinfo and /sys
// unless tests give fixtures.
void device_lookup_use(const char* table_path, const char* sysfs_root);

// Opens a mount of the filesystem on block device 'device' that this
// process can reach.  Returns 0 with *fd set to it, or to -1 when there is
// none; then *unreachable is 0 when no mount in this namespace is from the
// device, or why the ones there could not be opened (MOUNT_COVERED, or
// ENAMETOOLONG for a mount point too long to keep).  Any other failure, the
// table's included, is returned as its errno value.
int open_device_mount(dev_t device, int* fd, int* unreachable);

// Opens 'source', a mount's source, when it is a device node under /dev of
// block device 'device'.  Returns 0 with *fd set, or an errno value (ENODEV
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

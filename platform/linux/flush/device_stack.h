// A block device and everything built on it, as sysfs shows: its
// partitions, its holders (device mapper, md, bcache: holders/) and the
// loop devices whose backing file is its device node or a file on its
// filesystem, down every layer.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_DEVICE_STACK_H
#define TARNU_PLATFORM_LINUX_FLUSH_DEVICE_STACK_H

#include <sys/types.h>

#include <stddef.h>

constexpr int MAX_STACKED_DEVICES = 64;
constexpr int DEVICE_NAME_SIZE = 64;

// First the device itself, then in the order found: each device comes
// after the one it is built on.
struct DeviceStack {
    int count;
    dev_t devices[MAX_STACKED_DEVICES];
    char names[MAX_STACKED_DEVICES][DEVICE_NAME_SIZE];  // the kernel's, as under /dev
    // Whether a partition or a holder of the device is in the stack: they
    // claim it exclusively, as a mounted filesystem would.
    bool has_holders[MAX_STACKED_DEVICES];
};

// The name under /dev of block device 'device', from its uevent's DEVNAME
// in the sysfs tree at 'sysfs_root'.  Returns 0 or an errno value
// (ENAMETOOLONG when it does not fit 'size').
int block_device_name(const char* sysfs_root, dev_t device, char* name, size_t size);

// Fills *stack with 'device' and what is built on it, from the sysfs tree
// at 'sysfs_root'.  Returns 0, or an errno value: the tree cannot be read,
// a device's name does not fit (ENAMETOOLONG), or more than
// MAX_STACKED_DEVICES (ENOBUFS).
int find_device_stack(const char* sysfs_root, dev_t device, DeviceStack* stack);

#endif

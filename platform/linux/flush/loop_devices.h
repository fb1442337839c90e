// The loop devices attached now, each looked at once for a walk down a
// device's stack: what its backing file is, a block device's node or a
// file on a block device's filesystem.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_LOOP_DEVICES_H
#define TARNU_PLATFORM_LINUX_FLUSH_LOOP_DEVICES_H

#include <sys/types.h>

#include "platform/linux/flush/device_stack.h"

// Only those whose backing file may be on a block device are kept; a
// machine with more than this many fails a device's flush (ENOBUFS)
// rather than leave some out.
constexpr int MAX_LOOP_DEVICES = 256;

struct LoopDevice {
    dev_t device;
    dev_t node;                        // the block device that its backing file is, 0: none
    char node_name[DEVICE_NAME_SIZE];  // its backing file's name under /dev ("dm-0"), "": none
    dev_t filesystem;                  // the device of the filesystem that holds its backing file, 0: none
};

struct LoopDevices {
    int count;
    LoopDevice loops[MAX_LOOP_DEVICES];
};

// Fills *loops from the sysfs tree at 'sysfs_root'.  Returns 0, or an
// errno value: the tree cannot be read, or too many loop devices (ENOBUFS).
int find_loop_devices(const char* sysfs_root, LoopDevices* loops);

// Whether 'loop' is built on block device 'device', whose name under /dev
// is 'name': its backing file is the device's node, or a file on the
// filesystem on the device.  btrfs shows its files with a number of its
// own (major 0), never its devices', so that a loop device backed by a
// file on btrfs is never found this way.
bool loop_is_built_on(const LoopDevice& loop, dev_t device, const char* name);

#endif

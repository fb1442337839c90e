#include "platform/linux/flush/device_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/flush/open_mount.h"
#include "platform/linux/system/kernel_abi.h"
#include "platform/linux/system/system_calls.h"

static bool is_under_dev(const char* path)
{
    return path != nullptr && strncmp(path, "/dev/", 5) == 0;
}

// Finds the node at 'path', under /dev, without opening it (O_PATH: a FIFO
// does not wait, a character device's driver is not called) and without
// being led out of /dev's own filesystem: a symlink such as
// /dev/mapper/NAME or /dev/disk/by-id/NAME stays within it, one into
// /dev/shm or a user's FUSE mount, which could wait on a stopped daemon,
// is refused (EXDEV).  A source in the mount table is whatever the mount's
// owner wrote there, and Tarnu may run as root.
static int find_device_node(const char* path, int* node)
{
    *node = -1;
    if (!is_under_dev(path)) {
        return ENODEV;
    }
    const int dev = system_open("/dev", O_PATH | O_DIRECTORY);
    if (dev < 0) {
        return errno;
    }
    OpenHow how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH;
    how.resolve = RESOLVE_BENEATH_FLAG | RESOLVE_NO_XDEV_FLAG | RESOLVE_NO_MAGICLINKS_FLAG;
    *node = system_openat2(dev, path + 5, &how);
    int error = *node < 0 ? errno : 0;
    if (error == ENOSYS) {
        // Kernels before 5.6 (and emulators) have no openat2: the node is
        // still checked before it is opened.
        *node = system_openat(dev, path + 5, O_PATH);
        error = *node < 0 ? errno : 0;
    }
    system_close(dev);
    return error;
}

// The block device that the node 'node' is: 0 with *device set, ENODEV
// for any other kind of file, or fstat's errno value.
static int block_device_of(int node, dev_t* device)
{
    struct stat status;
    if (system_fstat(node, &status) != 0) {
        return errno;
    }
    *device = status.st_rdev;
    return S_ISBLK(status.st_mode) ? 0 : ENODEV;
}

int named_block_device(const char* path, dev_t* device)
{
    int node = -1;
    int error = find_device_node(path, &node);
    if (error == 0) {
        error = block_device_of(node, device);
    }
    if (node >= 0) {
        system_close(node);
    }
    return error;
}

bool names_device(const char* path, dev_t device)
{
    dev_t found = 0;
    return named_block_device(path, &found) == 0 && found == device;
}

int open_device_source(const char* source, dev_t device, int* fd)
{
    *fd = -1;
    // A filesystem without a device (FUSE, NFS, overlay) has a number of
    // major 0, which no block device has: its source is never looked at.
    if (major(device) == 0) {
        return ENODEV;
    }
    int node = -1;
    int error = find_device_node(source, &node);
    dev_t found = 0;
    if (error == 0) {
        error = block_device_of(node, &found);
    }
    if (error == 0 && found != device) {
        error = ENODEV;
    }
    if (error == 0) {
        // Opened for reading only now that it is known to be the device.
        error = reopen_node(node, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd);
    }
    if (node >= 0) {
        system_close(node);
    }
    return error == ENOENT || error == EXDEV || error == ELOOP ? ENODEV : error;
}

// Device nodes under /dev named by what another user may have written: a
// mount's source, a loop device's backing file.  They are found without
// being led out of /dev and checked before they are opened.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_DEVICE_NODES_H
#define TARNU_PLATFORM_LINUX_FLUSH_DEVICE_NODES_H

#include <sys/types.h>

// The block device that 'path' names: 0 with *device set, or an errno
// value (ENODEV for a path outside /dev or a node of another kind).
int named_block_device(const char* path, dev_t* device);

// Whether 'path' names block device 'device'.
bool names_device(const char* path, dev_t device);

// Opens 'source', a mount's source, when it is a device node under /dev of
// block device 'device'.  Returns 0 with *fd set, or an errno value (ENODEV
// when the source is no such node).
int open_device_source(const char* source, dev_t device, int* fd);

#endif

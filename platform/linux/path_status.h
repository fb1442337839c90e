// What a path leads to, from what the kernel already holds: statx without
// asking a network or FUSE filesystem's server (AT_STATX_DONT_SYNC), whose
// answer could wait for ever on a server that is gone.
#ifndef TARNU_PLATFORM_LINUX_PATH_STATUS_H
#define TARNU_PLATFORM_LINUX_PATH_STATUS_H

#include <sys/types.h>

struct PathStatus {
    bool block_device;
    dev_t device;  // the filesystem's number, as its files show it
    dev_t rdev;    // a device node's own number
};

// Follows symbolic links (and /proc's links to open files).  False when
// the path leads nowhere.
bool path_status(const char* path, PathStatus* status);

#endif

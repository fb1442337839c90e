// Opening a mount point from the mount table, and making sure that what
// was opened is that mount and not another one mounted over it.
#ifndef TARNU_PLATFORM_LINUX_OPEN_MOUNT_H
#define TARNU_PLATFORM_LINUX_OPEN_MOUNT_H

#include <sys/types.h>

// Opens 'path' read-only, non-blocking and never as the controlling
// terminal.  A path longer than the kernel takes in one call is walked a
// component at a time.  Returns 0 with *fd set, or an errno value.
int open_path(const char* path, int* fd);

// The mount that the open file 'fd' is on: its id as the mount table's
// first field gives it (0 where the kernel tells none), and its
// filesystem's device number as stat gives it.  Returns 0 or an errno value.
int mount_id_of(int fd, unsigned* mount_id, dev_t* device);

// Opens the mount point of the mount 'mount_id' (the table's first field),
// whose filesystem is 'device', and checks that the descriptor is on that
// mount.  Returns 0 with *fd set, MOUNT_COVERED (reasons.h), or the open's
// errno value.
int open_mount(const char* mount_point, unsigned mount_id, dev_t device, int* fd);

#endif

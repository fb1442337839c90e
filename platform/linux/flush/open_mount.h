// Opening a mount point from the mount table, and making sure that what
// was opened is that mount and not another one mounted over it.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_OPEN_MOUNT_H
#define TARNU_PLATFORM_LINUX_FLUSH_OPEN_MOUNT_H

#include <sys/types.h>

// Opens again what the descriptor 'node' (an O_PATH one, say) stands for,
// with 'flags', through /proc/self/fd: the node already checked is the one
// opened, whatever its path leads to meanwhile.  0 with *fd set, or errno.
int reopen_node(int node, int flags, int* fd);

// Opens 'path' read-only, non-blocking and never as the controlling
// terminal.  A path longer than the kernel takes in one call is walked a
// component at a time.  Returns 0 with *fd set, or an errno value.
int open_path(const char* path, int* fd);

// Opens the directory 'path', a path the mount table gives (absolute, with
// no symbolic link in it), as a handle that only names it (O_PATH): no
// filesystem's server is asked to open it, and a symbolic link put on
// the way since the table was read is refused (ELOOP or ENOTDIR), never
// followed.  Returns 0 with *fd set, or an errno value.
int open_directory_path(const char* path, int* fd);

// Whether the file that 'fd' names is the root of, or on, mount
// 'mount_id' of filesystem 'device': the mount id where the kernel tells
// one, else the filesystem's number.  0 with *same set, or an errno value.
int is_on_mount(int fd, unsigned mount_id, dev_t device, bool* same);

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

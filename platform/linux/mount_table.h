// One pass over the mount table (/proc/self/mountinfo) per run, with fixed
// buffers.  Its clients, the drive letters and the device lookup, pull lines
// as they need them and stop as soon as nothing further can change their
// answer, so no run reads the table twice.
#ifndef TARNU_PLATFORM_LINUX_MOUNT_TABLE_H
#define TARNU_PLATFORM_LINUX_MOUNT_TABLE_H

#include <sys/types.h>

#include <cstddef>

// One line of the table, pointing into the reader's buffer: valid until the
// next line is read.
struct MountLine {
    dev_t device;       // the filesystem's device number (major:minor)
    char* mount_point;  // unescaped
    char* fs_type;
    char* source;  // unescaped
};

// Reads the table from 'path' instead of /proc/self/mountinfo, and takes
// 'root_device' as the root filesystem's number instead of asking stat("/").
// For tests, which feed fixture tables; clients then begin anew.
void mount_table_use(const char* path, dev_t root_device);

// Starts a pass from the table's first line and returns its number; a client
// that finds the current pass number changed since its own start knows that
// another client has taken the reader and begins again.
unsigned mount_table_begin();
unsigned mount_table_pass();

// Fills *mount with the next line of the current pass.  False at the end of
// the table, with *error 0, or with its errno when the table cannot be read.
// An empty table counts as unreadable (EIO): a real one always lists the root.
bool mount_table_next(MountLine* mount, int* error);

// The root filesystem's device number, or an errno value.
int mount_table_root_device(dev_t* device);

// Filesystems that live in memory or are a window onto the kernel.
bool is_memory_filesystem(const char* fs_type);

// Copies mount_point into path; false with errno ENAMETOOLONG when it does
// not fit, and then path holds no text.
bool copy_mount_point(char* path, size_t path_size, const char* mount_point);

// Copies into path the mount point of a filesystem mounted from the block
// device 'device', reading a pass of its own.  Returns 1 when one is mounted
// from it in this mount namespace, 0 when none is, and -1 with errno set when
// the table cannot be read or the mount point does not fit path.
int find_device_mount(dev_t device, char* path, size_t path_size);

#endif

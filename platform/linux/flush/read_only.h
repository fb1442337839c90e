// Filesystems that an error turned read-only while their mounts still say
// they are writable: what they held unwritten can no longer be written.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_READ_ONLY_H
#define TARNU_PLATFORM_LINUX_FLUSH_READ_ONLY_H

#include "platform/linux/flush/mount_index.h"

// Returns EROFS when the filesystem of the open file 'fd' was turned
// read-only by an error (lettering.h's turned_read_only, and no mount of it
// made read-only on purpose), 0 when it takes writes or is read-only on
// every count, or the errno value of why that could not be told.
int check_not_turned_read_only(MountIndex* index, int fd);

#endif

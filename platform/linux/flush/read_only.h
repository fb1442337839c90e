// Filesystems that an error turned read-only while mounts of them still
// say they are writable: what they held unwritten can no longer be
// written.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_READ_ONLY_H
#define TARNU_PLATFORM_LINUX_FLUSH_READ_ONLY_H

#include <sys/types.h>

#include "platform/linux/flush/mount_index.h"

// Whether the superblock of filesystem 'table_device' (its number as the
// table writes it) was turned read-only by an error, as far as its own
// state tells: read-only while a mount of it is still writable (which a
// read-only remount would have made read-only too), and then by what that
// kind of filesystem keeps: ext4 its errors, FAT the mark of a volume in
// use, which a remount clears and an error leaves (read from the device,
// 'device_fd' or else its node, where it can be).  Where nothing tells,
// EROFS: a read-only mount of the same filesystem, made on purpose or by a
// container, says nothing of why its superblock is read-only.  The mounts
// are those of the table at 'table_path' (index->table_path, or another
// mount namespace's); *listed tells whether it lists any.  Returns 0,
// EROFS, or the errno value of why the table could not be read.
int check_superblock_not_turned(MountIndex* index, const char* table_path, dev_t table_device, int device_fd,
                                bool* listed);

// The same for the filesystem of the open file 'fd': 0 at once when the
// file's mount and filesystem take writes, as statvfs says.
int check_not_turned_read_only(MountIndex* index, int fd);

#endif

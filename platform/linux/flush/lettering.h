// Which filesystems get a drive letter: those that can hold data that is
// not yet on a device.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_LETTERING_H
#define TARNU_PLATFORM_LINUX_FLUSH_LETTERING_H

#include "platform/linux/text/mount_table.h"

// Filesystems that live in memory or are a window onto the kernel.
bool is_memory_filesystem(const char* fs_type);

// Filesystems that are read-only by their nature: squashfs, erofs, iso9660,
// cramfs, romfs.
bool is_read_only_filesystem(const char* fs_type);

// Whether 'fs_type' is FUSE's ("fuse", "fuse.NAME", "fuseblk"), whose
// files a daemon serves.  A type cut short (null) counts as FUSE's: no
// type of the kernel's is that long, and a user names a FUSE subtype.
bool is_fuse_filesystem(const char* fs_type);

// Whether the filesystem of 'line' may have been turned read-only by an
// error (ext4's, vfat's, exfat's errors=remount-ro): its superblock says
// "ro" while the mount still says "rw", and it is no filesystem that is
// read-only by nature.  Whatever it held unwritten can no longer be
// written.  A read-only remount of one of its mounts makes that mount "ro"
// too, which tells a deliberate read-only filesystem apart.
bool turned_read_only(const MountLine& line);

// Whether the filesystem of 'line' may hold unwritten data: not one of
// memory, and not read-only in itself, as its superblock says (squashfs,
// erofs, iso9660, a filesystem mounted or remounted read-only, which the
// kernel wrote out as it became so), unless an error turned it read-only.
// A read-only bind mount of a writable filesystem is no read-only
// filesystem: it is written through its other mounts.
bool holds_unwritten_data(const MountLine& line);

#endif

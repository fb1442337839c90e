// Drive letters on Linux.  C: is the root filesystem; D: to Z: go,
// in the order of the mount table, to the other filesystems that hold data,
// one letter per filesystem (a bind mount of a lettered one gets none, and
// memory and kernel filesystems get none).  A: and B: never exist.
#ifndef TARNU_PLATFORM_LINUX_DRIVE_LETTERS_H
#define TARNU_PLATFORM_LINUX_DRIVE_LETTERS_H

#include <cstdint>

// The mask of the letters that exist, bit 2 for C: on.  When the mount table
// cannot be read, the letter after the last one found is set as well, so
// that opening it reports why instead of the volumes being left out unseen.
std::uint32_t drive_mask();

// Points *mount_point at the mount point of 'letter' (either case) and
// returns 0, or returns the errno of why the letter names nothing: ENOENT
// when it has no volume, the mount table's error when that stopped the
// lookup, ENAMETOOLONG for a mount point too long to open.
int drive_mount_point(char letter, const char** mount_point);

#endif

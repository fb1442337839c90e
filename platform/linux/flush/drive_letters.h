// Drive letters on Linux, as the mount index (mount_index.h) assigns them:
// C: the root, D: to Z: the other filesystems that may hold unwritten data,
// Z: standing for every one after it too.  A: and B: never exist.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_DRIVE_LETTERS_H
#define TARNU_PLATFORM_LINUX_FLUSH_DRIVE_LETTERS_H

#include <sys/types.h>

#include <stdint.h>

#include "platform/linux/flush/mount_index.h"

// The mask of the letters that exist, bit 2 for C: on.  When the mount table
// cannot be read, the letter after the last one found is set as well, so
// that opening it reports why instead of the volumes being left out unseen.
uint32_t drive_mask(MountIndex* index);

// What a letter stands for, as the table lists it.
struct DriveVolume {
    const char* mount_point;  // null when too long to keep
    const char* fs_type;      // likewise
    const char* source;       // likewise
    dev_t device;
    unsigned mount_id;
    bool fuse;       // a FUSE filesystem (is_fuse_filesystem)
    unsigned owner;  // its user_id, NO_OWNER when the table tells none
};

// Fills *volume for 'letter' (either case) and returns 0, or the errno value
// of why the letter names nothing (as drive_open).  C: is "/", with the root
// filesystem's type and source once the table has been read past its line
// (drive_mask reads it), null before.
int drive_lookup(MountIndex* index, char letter, DriveVolume* volume);

// Opens the volume of 'letter' (either case) and returns 0 with *fd set, or
// the errno value of why it cannot: ENOENT when the letter has no volume,
// the mount table's error when that stopped the lookup, EACCES for another
// user's FUSE filesystem, which is never opened.  A mount point that
// another mount covers, or that is too long to keep, is reached through the
// filesystem's device node (a block device descriptor) where its source
// names one; else MOUNT_COVERED or ENAMETOOLONG.
int drive_open(MountIndex* index, char letter, int* fd);

// Whether 'name' is a drive letter and its colon, nothing else: "C:" and
// "c:" alike.
bool is_drive_name(const char* name);

// Whether 'letter' stands for further filesystems than its own (Z:).
bool drive_stands_for_more(char letter);

// The further filesystems that Z: stands for, one a call, reading on in the
// table: true with *volume filled (its texts valid until the next call), or
// false at the end, with *error set to 0 or to why the table could not be
// read to its end.
bool drive_next_more(MountIndex* index, DriveVolume* volume, int* error);

// After Z:'s own flush: flushes every further filesystem that would have a
// letter, reading on in the table.  Returns 0 or the errno value of the
// first failure; every filesystem is flushed, whatever failed before it.
int drive_flush_more(MountIndex* index);

#endif

// What one run knows of the mount table: the filesystems that get drive
// letters, read from the table only as far as the answers asked for need,
// and a second reader for the lookups that go through the whole table (a
// device's mount, a read-only mount).  The caller owns it and passes it to
// every lookup and flush; the modules that use it keep nothing of their own.
//
// C: is the root filesystem; D: to Y: go, in the order of the table, to the
// other filesystems that may hold unwritten data (lettering.h), one letter
// per filesystem: a further mount of a lettered one gets none.  Z: is the
// 23rd such filesystem and stands for every one after it too.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_MOUNT_INDEX_H
#define TARNU_PLATFORM_LINUX_FLUSH_MOUNT_INDEX_H

#include <sys/types.h>

#include <stddef.h>

#include "platform/linux/text/mount_table.h"

// D: to Z:.
constexpr int MAX_LETTERED = 23;
// Where the mount points and sources of the lettered filesystems are kept.
constexpr size_t MOUNT_POOL_SIZE = size_t{128} * 1024;
// Filesystems remembered as lettered already, so that a further mount of
// one is passed over; past this many a later mount may be flushed twice,
// which costs time, never data.
constexpr int MAX_SEEN = 1024;
// A text that did not fit.
constexpr size_t NOT_KEPT = ~size_t{0};

struct LetteredMount {
    dev_t device;
    unsigned mount_id;
    size_t mount_point;  // offsets into the pool, or NOT_KEPT
    size_t fs_type;
    size_t source;
    bool fuse;       // is_fuse_filesystem of its type as the table gave it
    unsigned owner;  // MountLine's
};

struct MountIndex {
    const char* table_path;
    const char* sysfs_root;
    const char* proc_root;  // "/proc" but for tests
    // Whether a test gave the root (root, root_mount) instead of "/".
    bool root_given;

    // The lettering: the table stays open from the first lookup to its end,
    // so that a run reads it once.
    bool started;
    bool done;
    int error;  // errno once the table stopped the lookup
    dev_t root;
    unsigned root_mount;  // 0 when not known
    bool root_seen;       // the root's own line, for what C: stands for
    size_t root_fs_type;
    size_t root_source;
    int count;
    LetteredMount letters[MAX_LETTERED];
    int seen_count;
    dev_t seen[MAX_SEEN];
    size_t pool_used;
    MountTable lettering;
    MountLine past_z;  // the last filesystem past Z: that was read
    char pool[MOUNT_POOL_SIZE];

    // For lookups that read the table from its start.
    MountTable scan;
};

// Sets up 'index' to read the table at 'table_path' and sysfs at
// 'sysfs_root' (MOUNT_TABLE_PATH and "/sys" but for tests).  Nothing is
// read until a lookup needs it.
void mount_index_init(MountIndex* index, const char* table_path, const char* sysfs_root);

// Takes 'root_device' as the root filesystem's number and 'root_mount_id'
// (0: not known) as its mount id instead of asking "/"; for tests.  The
// line of that mount id gives the root's number as the table writes it.
void mount_index_use_root(MountIndex* index, dev_t root_device, unsigned root_mount_id);

// Reads on until the letter with index 'wanted' (0 for D:) is known, or
// the table ends.
void mount_index_find_letters(MountIndex* index, int wanted);

// The next filesystem past those lettered that would take a letter: true
// with *line filled (its texts valid until the next call), or false at the
// end of the table, with index->error set when it stopped there.
bool mount_index_next_lettered(MountIndex* index, MountLine* line);

// Closes what the index keeps open; it reads nothing more.
void mount_index_close(MountIndex* index);

// Copies 'text' with its NUL into 'pool' (of 'size' bytes, '*used' of them
// taken) and returns its offset, or NOT_KEPT for a null text or one that
// does not fit.
size_t keep_in_pool(char* pool, size_t size, size_t* used, const char* text);

// A kept text, or null for NOT_KEPT.
const char* mount_index_text(const MountIndex* index, size_t offset);

#endif

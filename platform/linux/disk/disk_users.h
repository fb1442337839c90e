// What uses a disk's filesystems and devices, and would make pulling it
// lose data or break a running program: its mounts in this mount
// namespace, the system's root, swap areas, holders (device mapper, md)
// and processes with files, directories or mappings on it.
#ifndef TARNU_PLATFORM_LINUX_DISK_DISK_USERS_H
#define TARNU_PLATFORM_LINUX_DISK_DISK_USERS_H

#include <sys/types.h>

#include <stddef.h>

#include "platform/linux/disk/disk.h"
#include "platform/linux/flush/loop_devices.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/line_reader.h"
#include "platform/linux/text/mount_table.h"

constexpr int MAX_DISK_MOUNTS = 128;
constexpr size_t DISK_MOUNT_POOL_SIZE = size_t{256} * 1024;

struct DiskMount {
    unsigned id;
    dev_t device;        // the filesystem's number, as its files show it
    dev_t partition;     // the disk's device it is stored on
    size_t mount_point;  // offset into the pool, or NOT_KEPT (too long)
};

// The mounts in table order: one mounted on another comes after it.
struct DiskMounts {
    int count;
    DiskMount mounts[MAX_DISK_MOUNTS];
    size_t pool_used;
    char pool[DISK_MOUNT_POOL_SIZE];
};

// Finds every mount in the table at 'table_path' of a filesystem stored on
// the disk: its number is one of the disk's, or (btrfs, whose files show
// a number of their own) a member of its filesystem's id is (sysfs at
// 'sysfs_root').
// Returns 0 or an errno value (the table's; ENOBUFS past MAX_DISK_MOUNTS).
// 'table' is the caller's reader.
int find_disk_mounts(MountTable* table, const char* table_path, const char* sysfs_root, const Disk* disk,
                     DiskMounts* found);

// Whether a mount's filesystem is the one numbered 'device'.
bool disk_mounts_have_device(const DiskMounts* mounts, dev_t device);

// Whether what 'status' describes is on one of the mounts: by its mount
// id, which a btrfs subvolume's files share with their mount though they
// show a device number of their own, or by its filesystem's number, which
// a mount of the same filesystem in another namespace shares.
bool disk_mounts_have(const DiskMounts* mounts, const PathStatus* status);

// A mount point, or null when it was too long to keep.
const char* disk_mount_point(const DiskMounts* mounts, int index);

// A mount of another filesystem on or inside one of the disk's mounts
// (over its mount point, or at a path below it), which would make that
// unmount fail: 0 with *found set, and then its mount point copied to
// 'inside' and the index of the disk's mount in *outer; or the table's
// errno value.
int find_mount_inside(MountTable* table, const char* table_path, const char* sysfs_root, const Disk* disk,
                      const DiskMounts* mounts, char* inside, size_t size, int* outer, bool* found);

// Whether a filesystem or device of the disk is a swap area in the list at
// 'swaps_path' (/proc/swaps): 0 with *found set, and its name copied to
// 'name' when it is, or the errno value of why the list cannot be read.
int find_disk_swap(const char* swaps_path, const Disk* disk, const DiskMounts* mounts, char* name,
                   size_t size, bool* found);

// A device built on the disk or a partition (holders/ in sysfs), as a user
// takes it apart.
enum HolderKind { HOLDER_OTHER, HOLDER_ENCRYPTED, HOLDER_LVM, HOLDER_MAPPER, HOLDER_RAID, HOLDER_LOOP };
struct DiskHolder {
    HolderKind kind;
    char device[DEVICE_NAME_SIZE];  // "dm-0"
    dev_t number;                   // a loop device's
    char held[DEVICE_NAME_SIZE];    // the disk's device under it: "sdb1"
    char name[128];                 // device mapper's name, or the device's
    char group[128];                // LVM's volume group
};

// The first holder of the disk or one of its partitions: 0 with *found set
// (and *holder filled when there is one), or the errno value of a listing
// that failed.
int find_disk_holder(const char* sysfs_root, const Disk* disk, DiskHolder* holder, bool* found);

// The first loop device built on the disk: its backing file is the disk's
// node, a partition's, or a file on a partition's filesystem.  A loop
// device opens its backing file without claiming it, so that neither
// holders/ nor the exclusive open after the unmount sees it, and it keeps
// the drive in use once its own filesystem is unmounted.  'loops' is the
// caller's.  0 with *found set (and *holder filled, HOLDER_LOOP), or the
// errno value of why the loop devices cannot be read.
int find_disk_loop(const char* sysfs_root, const Disk* disk, LoopDevices* loops, DiskHolder* holder,
                   bool* found);

constexpr int MAX_NAMED_USERS = 16;
struct DiskUser {
    int pid;
    char command[32];  // its comm
    const char* how;   // "working directory", "open file", ...
};
struct DiskUsers {
    int count;          // every one found; the first MAX_NAMED_USERS are kept
    int device_owners;  // those of them that have a device node of the disk open, and no file
    DiskUser users[MAX_NAMED_USERS];
    LineReader maps;  // the reader of each process's mapped files
};

// The processes under 'proc_root' (/proc) that have their working or root
// directory, their program, an open file or a mapped file on one of the
// mounts' filesystems, or the node of the disk or a partition open (dd,
// a partition editor: no mount shows them, and an open that is not
// exclusive passes the claim), each once.  This process's own descriptors
// are not counted: they close when it ends, and nothing writes through
// them meanwhile; a parent that shares one has its own entry.  Never
// waits on a filesystem: what is asked of each file is what the kernel
// already holds.  A user sees only the descriptors of their own
// processes (another's fd/ is refused and passed over).  Returns 0, or
// the errno value of a listing of 'proc_root' that failed (a process that
// ends meanwhile is no failure).
int find_disk_users(const char* proc_root, const Disk* disk, const DiskMounts* mounts, DiskUsers* users);

#endif

/*
 * Sorts mount table lines by filesystem type and read-only flags, to tell which filesystems may
 * hold data not yet on a device. The predicates keep no state: two compare a type with fixed
 * lists, and holds_unwritten_data joins those answers with the flags of the line.
 */
#include "platform/linux/flush/lettering.h"

#include <string.h>

// clang-format off
static const char* const memory_filesystems[] = {
    "proc",     "sysfs",     "tmpfs",      "devtmpfs",    "devpts", "cgroup",     "cgroup2",
    "mqueue",   "debugfs",   "tracefs",    "securityfs",  "pstore", "bpf",        "configfs",
    "fusectl",  "hugetlbfs", "efivarfs",   "binfmt_misc", "autofs", "ramfs",      "rpc_pipefs",
    "nsfs",     "selinuxfs", "nfsd",       "rootfs",
};
// clang-format on

bool is_memory_filesystem(const char* fs_type)
{
    // strcmp needs a string, so the callers below rule out a null type first.
    for (const char* name : memory_filesystems) {
        if (strcmp(fs_type, name) == 0) {
            return true;
        }
    }
    return false;
}

// Filesystems that the kernel only ever mounts read-only, whatever the
// mount asked for.
static const char* const read_only_filesystems[] = {"squashfs", "erofs", "iso9660", "cramfs", "romfs"};

bool is_read_only_filesystem(const char* fs_type)
{
    for (const char* name : read_only_filesystems) {
        if (strcmp(fs_type, name) == 0) {
            return true;
        }
    }
    return false;
}

bool is_fuse_filesystem(const char* fs_type)
{
    // The dot counts: "fuse.sshfs" matches, while "fusectl", a memory filesystem listed above,
    // does not.
    return fs_type == nullptr || strcmp(fs_type, "fuse") == 0 || strncmp(fs_type, "fuse.", 5) == 0 ||
           strcmp(fs_type, "fuseblk") == 0;
}

bool turned_read_only(const MountLine& line)
{
    // A squashfs mounted "rw" shows the same pair of flags as a failed ext4, hence the type test.
    return line.read_only && !line.mount_read_only &&
           (line.fs_type == nullptr || !is_read_only_filesystem(line.fs_type));
}

bool holds_unwritten_data(const MountLine& line)
{
    // A type too long to keep is no memory filesystem's.
    return (!line.read_only || turned_read_only(line)) &&
           (line.fs_type == nullptr || !is_memory_filesystem(line.fs_type));
}

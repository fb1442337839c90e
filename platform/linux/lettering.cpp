/*
 * Tells from a mount line's read-only flag and type whether its filesystem may hold unwritten
 * data; a type missing from the list counts as one that may.
 */
#include "platform/linux/lettering.h"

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
    // Whole names must match, so "fuse" is not taken for "fusectl". The type must not be null
    // here, which holds_unwritten_data tests first.
    for (const char* name : memory_filesystems) {
        if (strcmp(fs_type, name) == 0) {
            return true;
        }
    }
    return false;
}

bool holds_unwritten_data(const MountLine& line)
{
    // A type too long to keep is no memory filesystem's.
    return !line.read_only && (line.fs_type == nullptr || !is_memory_filesystem(line.fs_type));
}

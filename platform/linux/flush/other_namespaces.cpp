#include "platform/linux/flush/other_namespaces.h"

#include <dirent.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include "platform/linux/flush/read_only.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/kernel_text.h"
#include "platform/linux/text/sysfs_files.h"

// A namespace as its link reads, "mnt:[4026531841]".
constexpr size_t NAMESPACE_NAME_SIZE = 32;

struct Namespaces {
    int count;
    char names[MAX_OTHER_NAMESPACES + 1][NAMESPACE_NAME_SIZE];
};

// The mount namespace of process 'process' ("self" or a number): true with
// 'name' set, false when it cannot be read (gone, another user's).
static bool namespace_of(const char* proc_root, const char* process, char* name)
{
    char path[96];
    if (format_path(path, sizeof path, "%s/%s/ns/mnt", proc_root, process) != 0) {
        return false;
    }
    const ssize_t length = readlink(path, name, NAMESPACE_NAME_SIZE - 1);
    if (length <= 0) {
        return false;
    }
    name[length] = '\0';
    return true;
}

static bool seen_before(const Namespaces* seen, const char* name)
{
    for (int i = 0; i < seen->count; ++i) {
        if (strcmp(seen->names[i], name) == 0) {
            return true;
        }
    }
    return false;
}

int check_in_other_namespaces(MountIndex* index, dev_t device, int device_fd)
{
    Namespaces seen;
    seen.count = 0;
    char name[NAMESPACE_NAME_SIZE];
    if (!namespace_of(index->proc_root, "self", name)) {
        return 0;
    }
    memcpy(seen.names[seen.count++], name, NAMESPACE_NAME_SIZE);
    DIR* listing = system_opendir(index->proc_root);
    if (listing == nullptr) {
        return errno;
    }
    int error = 0;
    int listed_error = 0;
    bool listed = false;
    char table[96];
    for (const dirent* entry = next_entry(listing, &listed_error);
         entry != nullptr && !listed && seen.count < MAX_OTHER_NAMESPACES + 1;
         entry = next_entry(listing, &listed_error)) {
        if (!is_process_entry(entry->d_name) || !namespace_of(index->proc_root, entry->d_name, name) ||
            seen_before(&seen, name) ||
            format_path(table, sizeof table, "%s/%s/mountinfo", index->proc_root, entry->d_name) != 0) {
            continue;
        }
        error = check_superblock_not_turned(index, table, device, device_fd, &listed);
        if (!listed) {
            // No mount of it there; or the process is gone, and another of
            // the same namespace may still show it.
            if (error == 0) {
                memcpy(seen.names[seen.count++], name, NAMESPACE_NAME_SIZE);
            }
            error = 0;
        }
    }
    system_closedir(listing);
    return error;
}

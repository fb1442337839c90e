// The processes that use a disk's filesystems or devices, from /proc:
// what they hold open, where they stand, what they have mapped.
#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/disk/disk_users.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/kernel_text.h"
#include "platform/linux/text/line_reader.h"
#include "platform/linux/text/sysfs_files.h"

static bool on_mounts(const char* path, const DiskMounts* mounts)
{
    PathStatus status;
    return system_path_status(path, &status) == 0 && disk_mounts_have(mounts, &status);
}

// A process that has ended meanwhile, or whose files this user may not
// see, is passed over; a listing that breaks off is a failure.
static bool is_gone(int error)
{
    return error == ENOENT || error == ESRCH || error == EACCES || error == EPERM;
}

// What a process scan looks for, and in whom.
struct UsesOfDisk {
    const Disk* disk;
    const DiskMounts* mounts;
};

const char OPEN_DEVICE[] = "open device";

// What the descriptor at 'path' is open on: a file on the mounts, or a
// node of the disk's devices (stat through the link gives the node's
// number, whatever path it was opened by); null for neither.
static const char* open_on_disk(const char* path, const UsesOfDisk* look)
{
    PathStatus status;
    if (system_path_status(path, &status) != 0) {
        return nullptr;
    }
    if (status.block_device && disk_contains(look->disk, status.rdev)) {
        return OPEN_DEVICE;
    }
    return disk_mounts_have(look->mounts, &status) ? "open file" : nullptr;
}

static int has_open_file(const char* process, const UsesOfDisk* look, const char** how)
{
    char path[PATH_MAX];
    int error = format_path(path, sizeof path, "%s/fd", process);
    if (error != 0) {
        return error;
    }
    DIR* entries = system_opendir(path);
    if (entries == nullptr) {
        return is_gone(errno) ? 0 : errno;
    }
    for (const dirent* entry = next_entry(entries, &error); entry != nullptr && *how == nullptr;
         entry = next_entry(entries, &error)) {
        if (format_path(path, sizeof path, "%s/fd/%s", process, entry->d_name) == 0) {
            *how = open_on_disk(path, look);
        }
    }
    system_closedir(entries);
    return is_gone(error) ? 0 : error;
}

// A line of maps: "START-END PERMS OFFSET MAJOR:MINOR INODE PATH", the
// numbers in hexadecimal but the inode; an inode of 0 is no file.
static bool maps_file(const char* line, const DiskMounts* mounts)
{
    const char* field = line;
    for (int skip = 0; skip < 3; ++skip) {
        field = strchr(field, ' ');
        if (field == nullptr) {
            return false;
        }
        ++field;
    }
    dev_t device = 0;
    const char* after = nullptr;
    if (!parse_device_number(field, 16, ' ', &device, &after)) {
        return false;
    }
    const unsigned long long inode = strtoull(after + 1, nullptr, 10);
    return inode != 0 && disk_mounts_have_device(mounts, device);
}

static bool has_mapped_file(const char* process, const DiskMounts* mounts, LineReader* reader)
{
    char path[PATH_MAX];
    if (format_path(path, sizeof path, "%s/maps", process) != 0 || line_reader_open(reader, path) != 0) {
        return false;
    }
    bool found = false;
    const char* line = nullptr;
    while (!found && (line = line_reader_next(reader)) != nullptr) {
        found = maps_file(line, mounts);
    }
    line_reader_close(reader);
    return found;
}

// How the process uses the filesystems or the devices in *how, null when
// it does not.
static int use_of(const char* process, const UsesOfDisk* look, LineReader* maps, const char** how)
{
    const DiskMounts* mounts = look->mounts;
    static const char* const links[][2] = {
        {"cwd", "working directory"}, {"root", "root directory"}, {"exe", "program"}};
    char path[PATH_MAX];
    *how = nullptr;
    for (const auto& link : links) {
        if (format_path(path, sizeof path, "%s/%s", process, link[0]) == 0 && on_mounts(path, mounts)) {
            *how = link[1];
            return 0;
        }
    }
    const int error = has_open_file(process, look, how);
    if (error != 0 || *how != nullptr) {
        return error;
    }
    *how = has_mapped_file(process, mounts, maps) ? "mapped file" : nullptr;
    return 0;
}

static void keep_user(const char* process, int pid, const char* how, DiskUsers* users)
{
    if (users->count < MAX_NAMED_USERS) {
        DiskUser* user = &users->users[users->count];
        user->pid = pid;
        user->how = how;
        char path[PATH_MAX];
        if (format_path(path, sizeof path, "%s/comm", process) != 0 ||
            read_small_file(path, user->command, sizeof user->command) != 0) {
            snprintf(user->command, sizeof user->command, "?");
        }
    }
    users->device_owners += how == OPEN_DEVICE ? 1 : 0;
    ++users->count;
}

int find_disk_users(const char* proc_root, const Disk* disk, const DiskMounts* mounts, DiskUsers* users)
{
    users->count = 0;
    users->device_owners = 0;
    DIR* entries = system_opendir(proc_root);
    if (entries == nullptr) {
        return errno;
    }
    // What this process holds open it inherited: the parent that passed it
    // on is listed for it, and the run never names itself.
    const int own = static_cast<int>(getpid());
    int error = 0;
    int listed = 0;
    for (const dirent* entry = next_entry(entries, &listed); entry != nullptr && error == 0;
         entry = next_entry(entries, &listed)) {
        char process[PATH_MAX];
        if (!is_process_entry(entry->d_name) ||
            format_path(process, sizeof process, "%s/%s", proc_root, entry->d_name) != 0) {
            continue;
        }
        const int pid = static_cast<int>(strtol(entry->d_name, nullptr, 10));
        if (pid == own) {
            continue;
        }
        const UsesOfDisk look = {disk, mounts};
        const char* how = nullptr;
        error = use_of(process, &look, &users->maps, &how);
        if (how != nullptr) {
            keep_user(process, pid, how, users);
        }
    }
    system_closedir(entries);
    return error != 0 ? error : listed;
}

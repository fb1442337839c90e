#include "platform/linux/disk/disk_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/disk/disk_name.h"
#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/mount_index.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/kernel_text.h"
#include "platform/linux/text/line_reader.h"
#include "platform/linux/text/mount_table.h"
#include "platform/linux/text/sysfs_files.h"

bool disk_mounts_have_device(const DiskMounts* mounts, dev_t device)
{
    for (int i = 0; i < mounts->count; ++i) {
        if (mounts->mounts[i].device == device) {
            return true;
        }
    }
    return false;
}

bool disk_mounts_have(const DiskMounts* mounts, const PathStatus* status)
{
    for (int i = 0; i < mounts->count; ++i) {
        if ((status->mount_id != 0 && mounts->mounts[i].id == status->mount_id) ||
            mounts->mounts[i].device == status->device) {
            return true;
        }
    }
    return false;
}

// The disk's device that a mount line's filesystem is stored on, or 0.
// Only a btrfs mount's source is looked at, and only as its filesystem's
// id confirms it.
static dev_t stored_on(const char* sysfs_root, const Disk* disk, const MountLine* line)
{
    if (disk_contains(disk, line->device)) {
        return line->device;
    }
    dev_t member = 0;
    if (major(line->device) == 0 && btrfs_mount_member(sysfs_root, line, &member) == 0 &&
        disk_contains(disk, member)) {
        return member;
    }
    return 0;
}

// What a look through the table for the disk's mounts keeps.
struct MountsOfDisk {
    const char* sysfs_root;
    const Disk* disk;
    DiskMounts* found;
    bool full;  // past MAX_DISK_MOUNTS: the look stops there
};

// Keeps the line when it is a mount of the disk; true only once no more fit.
static bool keep_disk_mount(const MountLine* line, void* context)
{
    auto* look = static_cast<MountsOfDisk*>(context);
    const dev_t partition = stored_on(look->sysfs_root, look->disk, line);
    if (partition == 0) {
        return false;
    }
    DiskMounts* found = look->found;
    if (found->count == MAX_DISK_MOUNTS) {
        look->full = true;
        return true;
    }
    DiskMount* mount = &found->mounts[found->count++];
    mount->id = line->id;
    mount->device = line->device;
    mount->partition = partition;
    mount->mount_point = keep_in_pool(found->pool, sizeof found->pool, &found->pool_used, line->mount_point);
    return false;
}

int find_disk_mounts(MountTable* table, const char* table_path, const char* sysfs_root, const Disk* disk,
                     DiskMounts* found)
{
    found->count = 0;
    found->pool_used = 0;
    MountsOfDisk look = {sysfs_root, disk, found, false};
    MountLine line;
    bool stopped = false;
    const int error = mount_table_find(table, table_path, keep_disk_mount, &look, &line, &stopped);
    return error != 0 ? error : look.full ? ENOBUFS : 0;
}

// Whether 'path' is 'mount_point' or below it.
static bool is_within(const char* path, const char* mount_point)
{
    const size_t length = strlen(mount_point);
    if (strncmp(path, mount_point, length) != 0) {
        return false;
    }
    return path[length] == '\0' || path[length] == '/' || (length > 0 && mount_point[length - 1] == '/');
}

// What a look for a mount inside the disk's is given and finds.
struct MountInside {
    const char* sysfs_root;
    const Disk* disk;
    const DiskMounts* mounts;
    int* outer;
};

// Whether the line is another filesystem's mount on or inside one of the
// disk's mounts: the deepest of those it is in is the one it stops.
static bool is_mount_inside(const MountLine* line, void* context)
{
    const auto* look = static_cast<const MountInside*>(context);
    if (line->mount_point == nullptr || stored_on(look->sysfs_root, look->disk, line) != 0) {
        return false;
    }
    bool found = false;
    size_t deepest = 0;
    for (int i = 0; i < look->mounts->count; ++i) {
        const char* mount_point = disk_mount_point(look->mounts, i);
        if (mount_point != nullptr && is_within(line->mount_point, mount_point) &&
            (!found || strlen(mount_point) > deepest)) {
            deepest = strlen(mount_point);
            *look->outer = i;
            found = true;
        }
    }
    return found;
}

int find_mount_inside(MountTable* table, const char* table_path, const char* sysfs_root, const Disk* disk,
                      const DiskMounts* mounts, char* inside, size_t size, int* outer, bool* found)
{
    *outer = 0;
    MountInside look = {sysfs_root, disk, mounts, outer};
    MountLine line;
    const int error = mount_table_find(table, table_path, is_mount_inside, &look, &line, found);
    if (error == 0 && *found) {
        snprintf(inside, size, "%s", line.mount_point);
    }
    return error;
}

const char* disk_mount_point(const DiskMounts* mounts, int index)
{
    const size_t offset = mounts->mounts[index].mount_point;
    return offset == NOT_KEPT ? nullptr : mounts->pool + offset;
}

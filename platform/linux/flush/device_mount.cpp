#include "platform/linux/flush/device_mount.h"

#include <errno.h>
#include <string.h>

#include "platform/linux/flush/btrfs_member.h"
#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

// Whether the btrfs mount 'line' is of the filesystem 'fsid', told by its
// source where that is a device node (found as open_device_source finds
// one, never followed out of /dev): 1 when it is a member of that
// filesystem, 0 when it is not, -1 when the source tells nothing.
static int source_in_filesystem(const MountIndex* index, const MountLine& line, const unsigned char* fsid)
{
    dev_t source = 0;
    unsigned char source_fsid[BTRFS_ID_SIZE];
    bool member = false;
    if (named_block_device(line.source, &source) != 0 ||
        btrfs_member_of(index->sysfs_root, source, source_fsid, &member) != 0) {
        return -1;
    }
    return member && memcmp(source_fsid, fsid, BTRFS_ID_SIZE) == 0 ? 1 : 0;
}

static bool is_reach_failure(int error)
{
    return error == MOUNT_COVERED || error == ENAMETOOLONG;
}

// The look for a btrfs member's mount, and what it found.
struct BtrfsLook {
    MountIndex* index;
    const unsigned char* fsid;
    DeviceMount* found;
    int error;  // why the look stopped without a mount
    int checked_count;
    dev_t checked[64];  // filesystems already asked for their id: not this one
};

// Opens the line's mount when it is of the member's filesystem; true once
// it is open or the look has failed.
static bool open_if_btrfs_mount(const MountLine* line, void* context)
{
    auto* look = static_cast<BtrfsLook*>(context);
    DeviceMount* found = look->found;
    if (line->fs_type == nullptr || strcmp(line->fs_type, "btrfs") != 0) {
        return false;
    }
    bool known = false;
    for (int i = 0; i < look->checked_count && !known; ++i) {
        known = look->checked[i] == line->device;
    }
    const int by_source = known ? 0 : source_in_filesystem(look->index, *line, look->fsid);
    if (by_source == 0) {
        return false;
    }
    if (line->mount_point == nullptr) {
        found->unreachable = ENAMETOOLONG;
        return false;
    }
    int fd = -1;
    const int opened = open_mount(line->mount_point, line->id, line->device, &fd);
    if (opened != 0) {
        if (by_source == 1 && is_reach_failure(opened)) {
            found->unreachable = opened;
        } else if (opened != ENOENT && !is_reach_failure(opened)) {
            look->error = opened;
            return true;
        }
        return false;
    }
    BtrfsFsInfo info;
    memset(&info, 0, sizeof info);
    if (by_source == 1 ||
        (system_btrfs_fs_info(fd, &info) == 0 && memcmp(info.fsid, look->fsid, BTRFS_ID_SIZE) == 0)) {
        found->fd = fd;
        return true;
    }
    system_close(fd);
    if (look->checked_count < static_cast<int>(sizeof look->checked / sizeof look->checked[0])) {
        look->checked[look->checked_count++] = line->device;
    }
    return false;
}

// The mounts of a btrfs filesystem show an anonymous device number, none
// of its members' (each of which carries no filesystem of its own), so the
// mount of the filesystem of member 'fsid' is found among the btrfs mounts
// by the member its source names, or else by the filesystem's id, which
// the mount itself gives (an emulator may not pass that request on).
static int open_btrfs_mount(MountIndex* index, const unsigned char* fsid, DeviceMount* found)
{
    BtrfsLook look;
    look.index = index;
    look.fsid = fsid;
    look.found = found;
    look.error = 0;
    look.checked_count = 0;
    MountLine line;
    bool stopped = false;
    const int error =
        mount_table_find(&index->scan, index->table_path, open_if_btrfs_mount, &look, &line, &stopped);
    if (look.error != 0 || error != 0) {
        return look.error != 0 ? look.error : error;
    }
    if (found->fd < 0 && found->unreachable == 0) {
        found->unreachable = MOUNT_UNREACHABLE;
    }
    return 0;
}

// The look for a device's mount, and what it found.
struct DeviceLook {
    dev_t device;
    DeviceMount* found;
    bool listed;  // the table lists a mount of it
    int error;    // why the look stopped without a mount
};

// Opens the line's mount when it is the device's and can be reached; true
// once it is open or the look has failed.
static bool open_if_device_mount(const MountLine* line, void* context)
{
    auto* look = static_cast<DeviceLook*>(context);
    DeviceMount* found = look->found;
    if (line->device != look->device) {
        return false;
    }
    look->listed = true;
    if (line->mount_point == nullptr) {
        found->unreachable = ENAMETOOLONG;
        return false;
    }
    const int opened = open_mount(line->mount_point, line->id, line->device, &found->fd);
    if (opened == 0) {
        return true;
    }
    if (is_reach_failure(opened)) {
        found->unreachable = opened;
    } else if (opened == ENOENT || opened == ENOTDIR) {
        // Hidden by a mount on a directory above it, where the rest of
        // its path is missing: as good as covered.
        found->unreachable = MOUNT_COVERED;
    } else {
        look->error = opened;
        return true;
    }
    return false;
}

int open_device_mount(MountIndex* index, dev_t device, DeviceMount* found)
{
    found->fd = -1;
    found->unreachable = 0;
    found->needs_mount = false;
    // A filesystem's mount shows its device's number; the source that the
    // table names is not trusted to tell which device that is.
    DeviceLook look = {device, found, false, 0};
    MountLine line;
    bool stopped = false;
    int error =
        mount_table_find(&index->scan, index->table_path, open_if_device_mount, &look, &line, &stopped);
    error = look.error != 0 ? look.error : error;
    if (error != 0 || look.listed) {
        return error;
    }
    unsigned char fsid[BTRFS_ID_SIZE];
    bool member = false;
    error = btrfs_member_of(index->sysfs_root, device, fsid, &member);
    if (error == 0 && member) {
        found->needs_mount = true;
        error = open_btrfs_mount(index, fsid, found);
    }
    return error;
}

#include "platform/linux/device_mount.h"

#include <errno.h>
#include <string.h>

#include "platform/linux/btrfs_member.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/reasons.h"
#include "platform/linux/system_calls.h"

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

// The mounts of a btrfs filesystem show an anonymous device number, none
// of its members' (each of which carries no filesystem of its own), so the
// mount of the filesystem of member 'fsid' is found among the btrfs mounts
// by the member its source names, or else by the filesystem's id, which
// the mount itself gives (an emulator may not pass that request on).
static int open_btrfs_mount(MountIndex* index, const unsigned char* fsid, DeviceMount* found)
{
    constexpr int MAX_CHECKED = 64;
    dev_t checked[MAX_CHECKED];
    int checked_count = 0;
    MountTable* table = &index->scan;
    int error = mount_table_open(table, index->table_path);
    MountLine line;
    while (error == 0 && found->fd < 0 && mount_table_next(table, &line)) {
        if (line.fs_type == nullptr || strcmp(line.fs_type, "btrfs") != 0) {
            continue;
        }
        bool known = false;
        for (int i = 0; i < checked_count && !known; ++i) {
            known = checked[i] == line.device;
        }
        const int by_source = known ? 0 : source_in_filesystem(index, line, fsid);
        if (by_source == 0) {
            continue;
        }
        if (line.mount_point == nullptr) {
            found->unreachable = ENAMETOOLONG;
            continue;
        }
        int fd = -1;
        const int opened = open_mount(line.mount_point, line.id, line.device, &fd);
        if (opened != 0) {
            if (by_source == 1 && is_reach_failure(opened)) {
                found->unreachable = opened;
            } else if (opened != ENOENT && !is_reach_failure(opened)) {
                error = opened;
            }
            continue;
        }
        BtrfsFsInfo info;
        memset(&info, 0, sizeof info);
        if (by_source == 1 ||
            (system_btrfs_fs_info(fd, &info) == 0 && memcmp(info.fsid, fsid, BTRFS_ID_SIZE) == 0)) {
            found->fd = fd;
            break;
        }
        system_close(fd);
        if (checked_count < MAX_CHECKED) {
            checked[checked_count++] = line.device;
        }
    }
    if (error == 0 && found->fd < 0) {
        error = mount_table_error(table);
        if (found->unreachable == 0) {
            found->unreachable = MOUNT_UNREACHABLE;
        }
    }
    mount_table_close(table);
    return error;
}

int open_device_mount(MountIndex* index, dev_t device, DeviceMount* found)
{
    found->fd = -1;
    found->unreachable = 0;
    found->needs_mount = false;
    // A filesystem's mount shows its device's number; the source that the
    // table names is not trusted to tell which device that is.
    MountTable* table = &index->scan;
    int error = mount_table_open(table, index->table_path);
    bool listed = false;
    MountLine line;
    while (error == 0 && mount_table_next(table, &line)) {
        if (line.device != device) {
            continue;
        }
        listed = true;
        if (line.mount_point == nullptr) {
            found->unreachable = ENAMETOOLONG;
            continue;
        }
        const int opened = open_mount(line.mount_point, line.id, line.device, &found->fd);
        if (opened == 0) {
            break;
        }
        if (is_reach_failure(opened)) {
            found->unreachable = opened;
        } else if (opened == ENOENT || opened == ENOTDIR) {
            // Hidden by a mount on a directory above it, where the rest of
            // its path is missing: as good as covered.
            found->unreachable = MOUNT_COVERED;
        } else {
            error = opened;
        }
    }
    if (error == 0 && found->fd < 0) {
        error = mount_table_error(table);
    }
    mount_table_close(table);
    if (error != 0 || listed) {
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

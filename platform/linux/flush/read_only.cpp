#include "platform/linux/flush/read_only.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <errno.h>
#include <string.h>

#include "platform/linux/flush/ext4_errors.h"
#include "platform/linux/flush/lettering.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/superblock.h"
#include "platform/linux/system/system_calls.h"

// The mount looked for: by its id, or with none by its device number.
struct WantedMount {
    unsigned mount_id;
    dev_t device;
};

static bool is_wanted_mount(const MountLine* line, void* context)
{
    const auto* wanted = static_cast<const WantedMount*>(context);
    return wanted->mount_id != 0 ? line->id == wanted->mount_id : line->device == wanted->device;
}

// What the table shows of one filesystem's superblock and its mounts.
struct SuperblockLook {
    dev_t device;
    bool listed;
    bool read_only;       // the superblock
    bool writable_mount;  // some mount of it still says "rw"
    bool read_only_kind;  // squashfs and the like, or a type too long to keep
    bool ext4;
    bool fat;
};

static bool note_superblock(const MountLine* line, void* context)
{
    auto* look = static_cast<SuperblockLook*>(context);
    if (line->device != look->device) {
        return false;
    }
    look->listed = true;
    look->read_only = look->read_only || line->read_only;
    look->writable_mount = look->writable_mount || !line->mount_read_only;
    const char* type = line->fs_type;
    look->read_only_kind = look->read_only_kind || (type != nullptr && is_read_only_filesystem(type));
    look->ext4 = type != nullptr && strcmp(type, "ext4") == 0;
    look->fat = type != nullptr && (strcmp(type, "vfat") == 0 || strcmp(type, "msdos") == 0);
    return false;
}

// Whether the FAT volume is still marked in use: then no remount made it
// read-only.  Unreadable counts as in use.
static bool fat_still_in_use(const MountIndex* index, dev_t device, int device_fd)
{
    int fd = device_fd;
    if (fd < 0 && open_block_device(index->sysfs_root, device, &fd) != 0) {
        return true;
    }
    bool in_use = true;
    if (read_fat_in_use(fd, &in_use) != 0) {
        in_use = true;
    }
    if (fd != device_fd) {
        system_close(fd);
    }
    return in_use;
}

int check_superblock_not_turned(MountIndex* index, const char* table_path, dev_t table_device, int device_fd,
                                bool* listed)
{
    SuperblockLook look;
    memset(&look, 0, sizeof look);
    look.device = table_device;
    MountLine line;
    bool stopped = false;
    const int error = mount_table_find(&index->scan, table_path, note_superblock, &look, &line, &stopped);
    *listed = look.listed;
    if (error != 0 || !look.read_only || !look.writable_mount || look.read_only_kind) {
        return error;
    }
    if (look.ext4) {
        // ext4 records every error that stops it.
        return check_ext4_not_stopped(index, table_device, -1, device_fd);
    }
    if (look.fat) {
        return fat_still_in_use(index, table_device, device_fd) ? EROFS : 0;
    }
    return EROFS;
}

int check_not_turned_read_only(MountIndex* index, int fd)
{
    // Only a filesystem that is read-only somehow needs the table.
    struct statvfs filesystem;
    if (system_fstatvfs(fd, &filesystem) != 0) {
        return errno;
    }
    if ((filesystem.f_flag & ST_RDONLY) == 0) {
        return 0;
    }
    unsigned mount_id = 0;
    dev_t device = 0;
    int error = mount_id_of(fd, &mount_id, &device);
    if (error != 0) {
        return error;
    }
    WantedMount wanted = {mount_id, device};
    MountLine line;
    bool found = false;
    error = mount_table_find(&index->scan, index->table_path, is_wanted_mount, &wanted, &line, &found);
    if (error != 0 || !found) {
        return error;
    }
    bool listed = false;
    return check_superblock_not_turned(index, index->table_path, line.device, -1, &listed);
}

#include "platform/linux/flush/drive_letters.h"

#include <errno.h>

#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/flush_target.h"
#include "platform/linux/flush/lettering.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

uint32_t drive_mask(MountIndex* index)
{
    mount_index_find_letters(index, MAX_LETTERED - 1);
    uint32_t mask = 1u << 2;  // C:
    const int count = index->count;
    const int shown = index->error != 0 && count < MAX_LETTERED ? count + 1 : count;
    for (int letter = 0; letter < shown; ++letter) {
        mask |= 1u << (3 + letter);
    }
    return mask;
}

// Whether a lettered filesystem is another user's FUSE: its daemon, which
// that user can stop, answers every open of its files, and can keep an
// opener waiting for ever (allow_other lets root's opens through to it).
// Ours only when the real and the effective uid both are its owner, as the
// kernel asks of an opener that allow_other does not let through.  Without
// a user_id (options cut short) the owner is NO_OWNER, no uid, so another
// user's: a wait lasts for ever, while a FUSE letter left out is reported
// and can still be flushed by its path.
static bool is_others_fuse(const DriveVolume& volume)
{
    return volume.fuse && (volume.owner != system_getuid() || volume.owner != system_geteuid());
}

// Opens a lettered filesystem from its mount point, or through its device
// when the mount point does not lead to it: covered by another mount, or
// hidden by a mount on a directory above it, in which the rest of its path
// is missing or no directory.
static int open_filesystem(const DriveVolume& volume, int* fd)
{
    if (is_others_fuse(volume)) {
        // What the kernel answers root without allow_other.
        return EACCES;
    }
    int error = ENAMETOOLONG;
    if (volume.mount_point != nullptr) {
        error = open_mount(volume.mount_point, volume.mount_id, volume.device, fd);
    }
    if (error == MOUNT_COVERED || error == ENAMETOOLONG || error == ENOENT || error == ENOTDIR) {
        if (open_device_source(volume.source, volume.device, fd) == 0) {
            return 0;
        }
    }
    return error;
}

int drive_lookup(MountIndex* index, char letter, DriveVolume* volume)
{
    const int upper = letter & ~0x20;
    if (upper == 'C') {
        volume->mount_point = "/";
        volume->fs_type = index->started ? mount_index_text(index, index->root_fs_type) : nullptr;
        volume->source = index->started ? mount_index_text(index, index->root_source) : nullptr;
        volume->device = 0;
        volume->mount_id = 0;
        volume->fuse = false;
        volume->owner = NO_OWNER;
        return 0;
    }
    if (upper < 'D' || upper > 'Z') {
        return ENOENT;
    }
    const int wanted = upper - 'D';
    mount_index_find_letters(index, wanted);
    if (wanted >= index->count) {
        return index->error != 0 ? index->error : ENOENT;
    }
    const LetteredMount& found = index->letters[wanted];
    volume->mount_point = mount_index_text(index, found.mount_point);
    volume->fs_type = mount_index_text(index, found.fs_type);
    volume->source = mount_index_text(index, found.source);
    volume->device = found.device;
    volume->mount_id = found.mount_id;
    volume->fuse = found.fuse;
    volume->owner = found.owner;
    return 0;
}

int drive_open(MountIndex* index, char letter, int* fd)
{
    if ((letter & ~0x20) == 'C') {
        return open_path("/", fd);
    }
    DriveVolume volume;
    const int error = drive_lookup(index, letter, &volume);
    return error != 0 ? error : open_filesystem(volume, fd);
}

bool drive_stands_for_more(char letter)
{
    return (letter & ~0x20) == 'Z';
}

bool drive_next_more(MountIndex* index, DriveVolume* volume, int* error)
{
    mount_index_find_letters(index, MAX_LETTERED - 1);
    MountLine& line = index->past_z;
    if (!mount_index_next_lettered(index, &line)) {
        *error = index->error;
        return false;
    }
    volume->mount_point = line.mount_point;
    volume->fs_type = line.fs_type;
    volume->source = line.source;
    volume->device = line.device;
    volume->mount_id = line.id;
    volume->fuse = is_fuse_filesystem(line.fs_type);
    volume->owner = line.owner;
    return true;
}

int drive_flush_more(MountIndex* index)
{
    int first = 0;
    int table_failure = 0;
    DriveVolume volume;
    while (drive_next_more(index, &volume, &table_failure)) {
        int fd = -1;
        int error = open_filesystem(volume, &fd);
        if (error == 0) {
            error = flush_target(index, fd, 0);
            system_close(fd);
        }
        if (first == 0) {
            first = error;
        }
    }
    return first != 0 ? first : table_failure;
}

bool is_drive_name(const char* name)
{
    const char letter = name[0];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':' &&
           name[2] == '\0';
}

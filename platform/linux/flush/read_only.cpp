#include "platform/linux/flush/read_only.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <errno.h>

#include "platform/linux/flush/lettering.h"
#include "platform/linux/flush/open_mount.h"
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

static bool is_read_only_mount_of(const MountLine* line, void* device)
{
    return line->device == *static_cast<const dev_t*>(device) && line->mount_read_only;
}

// The device number of the mount 'mount_id' as the table writes it (or,
// with no id, the first line of 'device'), and whether that line looks
// turned read-only.  False when the table lists no such mount.
static bool find_mount(MountIndex* index, unsigned mount_id, dev_t device, dev_t* table_device, bool* turned,
                       int* error)
{
    WantedMount wanted = {mount_id, device};
    MountLine line;
    bool found = false;
    *error = mount_table_find(&index->scan, index->table_path, is_wanted_mount, &wanted, &line, &found);
    if (found) {
        *table_device = line.device;
        *turned = turned_read_only(line);
    }
    return found;
}

// Whether some mount of the filesystem 'device' was made read-only, which
// a read-only remount does: then the filesystem is read-only on purpose.
static bool mounted_read_only(MountIndex* index, dev_t device, int* error)
{
    MountLine line;
    bool found = false;
    *error = mount_table_find(&index->scan, index->table_path, is_read_only_mount_of, &device, &line, &found);
    return found;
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
    dev_t table_device = 0;
    bool turned = false;
    if (!find_mount(index, mount_id, device, &table_device, &turned, &error) || !turned) {
        return error;
    }
    if (mounted_read_only(index, table_device, &error) || error != 0) {
        return error;
    }
    return EROFS;
}

#include "platform/linux/disk/disk_eject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/mount_table.h"
#include "platform/linux/text/sysfs_files.h"

// Whether the entry 'name' of the directory 'parent' is the root of mount
// 'mount_id' itself, not of one mounted over it.
static int is_that_mount(int parent, const char* name, unsigned mount_id, dev_t device)
{
    const int node = system_openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) {
        return errno;
    }
    bool same = false;
    int error = is_on_mount(node, mount_id, device, &same);
    system_close(node);
    if (error == 0 && !same) {
        error = MOUNT_COVERED;
    }
    return error;
}

int unmount_mount(const char* mount_point, unsigned mount_id, dev_t device)
{
    if (mount_point == nullptr) {
        return ENAMETOOLONG;
    }
    const char* slash = strrchr(mount_point, '/');
    if (mount_point[0] != '/' || slash == nullptr || slash[1] == '\0') {
        return EINVAL;  // the root, or no path: never unmounted here
    }
    const char* name = slash + 1;
    if (strlen(name) > NAME_MAX) {
        return ENAMETOOLONG;
    }
    // The mount is unmounted by its name in the directory it is mounted
    // in, which is the working directory meanwhile: neither a descriptor
    // on the mount itself (which would make it busy) nor a path that could
    // change between the check and the unmount.
    char parent[MOUNT_POINT_SIZE + 1];
    const size_t parent_length = slash == mount_point ? 1 : static_cast<size_t>(slash - mount_point);
    if (parent_length >= sizeof parent) {
        return ENAMETOOLONG;
    }
    memcpy(parent, mount_point, parent_length);
    parent[parent_length] = '\0';
    int fd = -1;
    int error = open_directory_path(parent, &fd);
    if (error != 0) {
        return error;
    }
    error = is_that_mount(fd, name, mount_id, device);
    if (error == 0 && system_fchdir(fd) != 0) {
        error = errno;
    }
    system_close(fd);
    if (error == 0 && system_umount(name) != 0) {
        error = errno;
    }
    if (system_chdir("/") != 0 && error == 0) {
        error = errno;
    }
    return error;
}

void disk_claim_init(DiskClaim* claim)
{
    claim->count = 0;
}

static int claim_device(DiskClaim* claim, dev_t device, const char* name)
{
    if (claim->count == MAX_CLAIMS) {
        return ENOBUFS;
    }
    char path[PATH_MAX];
    int error = format_path(path, sizeof path, "/dev/%s", name);
    if (error != 0) {
        return error;
    }
    const int fd = system_open(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat status;
    error = system_fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && (!S_ISBLK(status.st_mode) || status.st_rdev != device)) {
        error = ENODEV;
    }
    if (error != 0) {
        system_close(fd);
        return error;
    }
    claim->fds[claim->count] = fd;
    claim->devices[claim->count] = device;
    ++claim->count;
    return 0;
}

static void release_last(DiskClaim* claim)
{
    if (claim->count > 0) {
        --claim->count;
        system_close(claim->fds[claim->count]);
    }
}

int claim_disk(DiskClaim* claim, const Disk* disk, const char** busy)
{
    // The kernel lets the whole disk be claimed only while no partition of
    // it is, and then lets no one claim a partition.
    *busy = disk->name;
    const int error = claim_device(claim, disk->device, disk->name);
    if (error != EBUSY) {
        return error;
    }
    // Which of them is in use, for the message.
    for (int i = 0; i < disk->partition_count; ++i) {
        const int partition = claim_device(claim, disk->partitions[i], disk->partition_names[i]);
        if (partition == 0) {
            release_last(claim);
        } else if (partition == EBUSY) {
            *busy = disk->partition_names[i];
            break;
        }
    }
    return error;
}

int claimed_fd(const DiskClaim* claim, dev_t device)
{
    for (int i = 0; i < claim->count; ++i) {
        if (claim->devices[i] == device) {
            return claim->fds[i];
        }
    }
    return -1;
}

void release_disks(DiskClaim* claim)
{
    while (claim->count > 0) {
        release_last(claim);
    }
}

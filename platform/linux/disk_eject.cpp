#include "platform/linux/disk_eject.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/linux/mount_table.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/reasons.h"
#include "platform/linux/sysfs_files.h"

// Whether the directory entry 'name' in the working directory is the root
// of mount 'mount_id' itself, not of one mounted over it.
static int is_that_mount(const char* name, unsigned mount_id, dev_t device)
{
    const int node = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) {
        return errno;
    }
    unsigned id = 0;
    dev_t on_device = 0;
    int error = mount_id_of(node, &id, &on_device);
    close(node);
    if (error == 0 && (id != 0 ? id != mount_id : on_device != device)) {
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
    if (slash == nullptr || slash[1] == '\0') {
        return EINVAL;  // the root, or no path: never unmounted here
    }
    // The mount is unmounted by its name in the directory it is mounted
    // in, which is the working directory meanwhile: neither a descriptor
    // on the mount itself (which would make it busy) nor a path that could
    // change between the check and the unmount.
    // As long as a mount point the table keeps: open_path walks a path too
    // long for one call a directory at a time.
    static char parent[MOUNT_POINT_SIZE + 1];
    const size_t parent_length = slash == mount_point ? 1 : static_cast<size_t>(slash - mount_point);
    if (parent_length >= sizeof parent) {
        return ENAMETOOLONG;
    }
    memcpy(parent, mount_point, parent_length);
    parent[parent_length] = '\0';
    int fd = -1;
    int error = open_path(parent, &fd);
    if (error != 0) {
        return error;
    }
    error = fchdir(fd) == 0 ? 0 : errno;
    close(fd);
    const char* name = slash + 1;
    if (error == 0 && strlen(name) > NAME_MAX) {
        error = ENAMETOOLONG;
    }
    if (error == 0) {
        error = is_that_mount(name, mount_id, device);
    }
    if (error == 0 && umount2(name, UMOUNT_NOFOLLOW) != 0) {
        error = errno;
    }
    if (chdir("/") != 0 && error == 0) {
        error = errno;
    }
    return error;
}

static int claimed[2];
static int claimed_count = 0;

static int claim_device(dev_t device, const char* name)
{
    char path[PATH_MAX];
    int error = format_path(path, sizeof path, "/dev/%s", name);
    if (error != 0) {
        return error;
    }
    const int fd = open(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != device) {
        close(fd);
        return ENODEV;
    }
    claimed[claimed_count++] = fd;
    return 0;
}

int claim_disk(const Disk* disk, const char** busy)
{
    // The kernel lets the whole disk be claimed only while no partition of
    // it is, and then lets no one claim a partition.
    *busy = disk->name;
    const int error = claim_device(disk->device, disk->name);
    if (error != EBUSY) {
        return error;
    }
    // Which of them is in use, for the message.
    for (int i = 0; i < disk->partition_count; ++i) {
        if (claim_device(disk->partitions[i], disk->partition_names[i]) == EBUSY) {
            *busy = disk->partition_names[i];
            break;
        }
        release_disk();
    }
    release_disk();
    return error;
}

void release_disk()
{
    while (claimed_count > 0) {
        close(claimed[--claimed_count]);
    }
}

static int write_one(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = write(fd, "1", 1) == 1 ? 0 : errno;
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// The USB device that 'device' (a sysfs device directory) is on: the
// nearest directory above it with a vendor id and a remove file.
static bool usb_device_of(const char* device, char* usb, size_t size)
{
    char path[PATH_MAX];
    if (realpath(device, path) == nullptr) {
        return false;
    }
    for (char* slash = strrchr(path, '/'); slash != nullptr && slash != path; slash = strrchr(path, '/')) {
        char vendor[PATH_MAX];
        char remove[PATH_MAX];
        if (format_path(vendor, sizeof vendor, "%s/idVendor", path) == 0 &&
            format_path(remove, sizeof remove, "%s/remove", path) == 0 && access(vendor, F_OK) == 0 &&
            access(remove, F_OK) == 0) {
            return format_path(usb, size, "%s", remove) == 0;
        }
        *slash = '\0';
    }
    return false;
}

bool disk_gone(const char* sysfs_root, const Disk* disk)
{
    char path[PATH_MAX];
    if (format_path(path, sizeof path, "%s/block/%s", sysfs_root, disk->name) != 0) {
        return false;
    }
    for (int wait = 0; wait < 500; ++wait) {
        if (access(path, F_OK) != 0 && errno == ENOENT) {
            return true;
        }
        const struct timespec pause = {0, 10L * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

int power_off_disk(const char* sysfs_root, const Disk* disk)
{
    char device[PATH_MAX];
    char remove_disk[PATH_MAX];
    int error = format_path(device, sizeof device, "%s/block/%s/device", sysfs_root, disk->name);
    if (error == 0) {
        error = format_path(remove_disk, sizeof remove_disk, "%s/delete", device);
    }
    if (error != 0) {
        return error;
    }
    if (access(remove_disk, F_OK) != 0) {
        return errno == ENOENT ? ENOTSUP : errno;
    }
    char remove_usb[PATH_MAX];
    const bool on_usb = usb_device_of(device, remove_usb, sizeof remove_usb);
    error = write_one(remove_disk);
    if (error == 0 && !disk_gone(sysfs_root, disk)) {
        error = EBUSY;
    }
    if (error == 0 && on_usb) {
        error = write_one(remove_usb);
    }
    return error;
}

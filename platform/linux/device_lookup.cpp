#include "platform/linux/device_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/btrfs_member.h"
#include "platform/linux/kernel_abi.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/sysfs_files.h"

static const char* table_path = MOUNT_TABLE_PATH;
static const char* sysfs_root = "/sys";
static MountTable table;

void device_lookup_use(const char* new_table_path, const char* new_sysfs_root)
{
    table_path = new_table_path;
    sysfs_root = new_sysfs_root;
}

const char* mount_table_in_use()
{
    return table_path;
}

static bool is_under_dev(const char* path)
{
    return path != nullptr && strncmp(path, "/dev/", 5) == 0;
}

// Finds the node at 'path', under /dev, without opening it (O_PATH: a FIFO
// does not wait, a character device's driver is not called) and without
// being led out of /dev's own filesystem: a symlink such as
// /dev/mapper/NAME or /dev/disk/by-id/NAME stays within it, one into
// /dev/shm or a user's FUSE mount, which could wait on a stopped daemon,
// is refused (EXDEV).  A source in the mount table is whatever the mount's
// owner wrote there, and Tarnu may run as root.
static int find_device_node(const char* path, int* node)
{
    *node = -1;
    if (!is_under_dev(path)) {
        return ENODEV;
    }
    const int dev = open("/dev", O_PATH | O_DIRECTORY);
    if (dev < 0) {
        return errno;
    }
    OpenHow how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH;
    how.resolve = RESOLVE_BENEATH_FLAG | RESOLVE_NO_XDEV_FLAG | RESOLVE_NO_MAGICLINKS_FLAG;
    *node = static_cast<int>(syscall(SYS_openat2, dev, path + 5, &how, sizeof how));
    int error = *node < 0 ? errno : 0;
    if (error == ENOSYS) {
        // Kernels before 5.6 (and emulators) have no openat2: the node is
        // still checked before it is opened.
        *node = openat(dev, path + 5, O_PATH);
        error = *node < 0 ? errno : 0;
    }
    close(dev);
    return error;
}

// The block device that the node 'node' is: 0 with *device set, ENODEV
// for any other kind of file, or fstat's errno value.
static int block_device_of(int node, dev_t* device)
{
    struct stat status;
    if (fstat(node, &status) != 0) {
        return errno;
    }
    *device = status.st_rdev;
    return S_ISBLK(status.st_mode) ? 0 : ENODEV;
}

// Whether the node 'node' is block device 'device'.
static int check_block_device(int node, dev_t device)
{
    dev_t found = 0;
    const int error = block_device_of(node, &found);
    return error != 0 || found == device ? error : ENODEV;
}

// The block device that 'path' names, found as find_device_node finds it:
// 0 with *device set, or an errno value.
static int named_block_device(const char* path, dev_t* device)
{
    int node = -1;
    int error = find_device_node(path, &node);
    if (error == 0) {
        error = block_device_of(node, device);
    }
    if (node >= 0) {
        close(node);
    }
    return error;
}

// Whether 'path' names block device 'device'.
static bool names_device(const char* path, dev_t device)
{
    dev_t found = 0;
    return named_block_device(path, &found) == 0 && found == device;
}

int open_device_source(const char* source, dev_t device, int* fd)
{
    *fd = -1;
    // A filesystem without a device (FUSE, NFS, overlay) has a number of
    // major 0, which no block device has: its source is never looked at.
    if (major(device) == 0) {
        return ENODEV;
    }
    int node = -1;
    int error = find_device_node(source, &node);
    if (error == 0) {
        error = check_block_device(node, device);
    }
    if (error == 0) {
        // Opened for reading only now that it is known to be the device.
        char path[32];
        snprintf(path, sizeof path, "/proc/self/fd/%d", node);
        *fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        error = *fd < 0 ? errno : 0;
    }
    if (node >= 0) {
        close(node);
    }
    return error == ENOENT || error == EXDEV || error == ELOOP ? ENODEV : error;
}

// Whether the btrfs mount 'line' is of the filesystem 'fsid', told by its
// source where that is a device node (found as open_device_source finds
// one, never followed out of /dev): 1 when it is a member of that
// filesystem, 0 when it is not, -1 when the source tells nothing.
static int source_in_filesystem(const MountLine& line, const unsigned char* fsid)
{
    dev_t source = 0;
    unsigned char source_fsid[BTRFS_ID_SIZE];
    bool member = false;
    if (named_block_device(line.source, &source) != 0 ||
        btrfs_member_of(sysfs_root, source, source_fsid, &member) != 0) {
        return -1;
    }
    return member && memcmp(source_fsid, fsid, BTRFS_ID_SIZE) == 0 ? 1 : 0;
}

// The mounts of a btrfs filesystem show an anonymous device number, none
// of its members' (each of which carries no filesystem of its own), so the
// mount of the filesystem of member 'fsid' is found among the btrfs mounts
// by the member its source names, or else by the filesystem's id, which
// the mount itself gives (an emulator may not pass that request on).
static int open_btrfs_mount(const unsigned char* fsid, DeviceMount* found)
{
    constexpr int MAX_CHECKED = 64;
    dev_t checked[MAX_CHECKED];
    int checked_count = 0;
    int error = mount_table_open(&table, table_path);
    MountLine line;
    while (error == 0 && found->fd < 0 && mount_table_next(&table, &line)) {
        if (line.fs_type == nullptr || strcmp(line.fs_type, "btrfs") != 0) {
            continue;
        }
        bool known = false;
        for (int i = 0; i < checked_count && !known; ++i) {
            known = checked[i] == line.device;
        }
        const int by_source = known ? 0 : source_in_filesystem(line, fsid);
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
            if (by_source == 1 && (opened == MOUNT_COVERED || opened == ENAMETOOLONG)) {
                found->unreachable = opened;
            } else if (opened != ENOENT && opened != MOUNT_COVERED && opened != ENAMETOOLONG) {
                error = opened;
            }
            continue;
        }
        if (by_source == 1 || has_btrfs_id(fd, fsid)) {
            found->fd = fd;
            break;
        }
        close(fd);
        if (checked_count < MAX_CHECKED) {
            checked[checked_count++] = line.device;
        }
    }
    if (error == 0 && found->fd < 0) {
        error = mount_table_error(&table);
        if (found->unreachable == 0) {
            found->unreachable = MOUNT_UNREACHABLE;
        }
    }
    mount_table_close(&table);
    return error;
}

int open_device_mount(dev_t device, DeviceMount* found)
{
    found->fd = -1;
    found->unreachable = 0;
    found->needs_mount = false;
    // A filesystem's mount shows its device's number; the source that the
    // table names is not trusted to tell which device that is.
    int error = mount_table_open(&table, table_path);
    bool listed = false;
    MountLine line;
    while (error == 0 && mount_table_next(&table, &line)) {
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
        if (opened == MOUNT_COVERED || opened == ENAMETOOLONG) {
            found->unreachable = opened;
        } else {
            error = opened;
        }
    }
    if (error == 0 && found->fd < 0) {
        error = mount_table_error(&table);
    }
    mount_table_close(&table);
    if (error != 0 || listed) {
        return error;
    }
    unsigned char fsid[BTRFS_ID_SIZE];
    bool member = false;
    error = btrfs_member_of(sysfs_root, device, fsid, &member);
    if (error == 0 && member) {
        found->needs_mount = true;
        error = open_btrfs_mount(fsid, found);
    }
    return error;
}

// The directory of a device: sysfs's dev/block/MAJOR:MINOR.
static int device_directory(dev_t device, char* path, size_t size)
{
    return format_path(path, size, "%s/dev/block/%u:%u", sysfs_root, major(device), minor(device));
}

// The device's name under /dev, from its uevent's DEVNAME.
static int device_name(dev_t device, char* name, size_t size)
{
    char path[PATH_MAX];
    int error =
        format_path(path, sizeof path, "%s/dev/block/%u:%u/uevent", sysfs_root, major(device), minor(device));
    char uevent[1024];
    if (error == 0) {
        error = read_small_file(path, uevent, sizeof uevent);
    }
    if (error != 0) {
        return error;
    }
    for (const char* line = uevent; line != nullptr && *line != '\0';) {
        const char* end = strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        if (strncmp(line, "DEVNAME=", 8) == 0) {
            if (length - 8 >= size || length == 8) {
                return ENAMETOOLONG;
            }
            memcpy(name, line + 8, length - 8);
            name[length - 8] = '\0';
            return 0;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return EIO;
}

static int add_device(StoredDevices* stored, dev_t device)
{
    for (int i = 0; i < stored->count; ++i) {
        if (stored->devices[i] == device) {
            return 0;
        }
    }
    if (stored->count == MAX_STORED_DEVICES) {
        return ENOBUFS;
    }
    const int error = device_name(device, stored->names[stored->count], DEVICE_NAME_SIZE);
    if (error == 0) {
        stored->held[stored->count] = false;
        stored->devices[stored->count++] = device;
    }
    return error;
}

// Adds the device whose number is in the file directory/name/number_file.
static int add_entry(StoredDevices* stored, const char* directory, const char* name, const char* number_file)
{
    char path[PATH_MAX];
    dev_t device = 0;
    int error = format_path(path, sizeof path, "%s/%s/%s", directory, name, number_file);
    if (error == 0) {
        error = read_device_number(path, &device);
    }
    return error == 0 ? add_device(stored, device) : error;
}

// Adds the device of every entry of 'directory' that has the file 'marker'
// ("" for every entry), its number read from the entry's 'number_file':
// devices that hold entry 'index'.  A directory that does not exist has
// nothing to add.
static int add_entries(StoredDevices* stored, int index, const char* directory, const char* marker,
                       const char* number_file)
{
    DIR* listing = opendir(directory);
    if (listing == nullptr) {
        return errno == ENOENT ? 0 : errno;
    }
    int error = 0;
    char path[PATH_MAX];
    for (const dirent* entry = readdir(listing); entry != nullptr && error == 0; entry = readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (*marker != '\0') {
            error = format_path(path, sizeof path, "%s/%s/%s", directory, entry->d_name, marker);
            if (error != 0 || access(path, F_OK) != 0) {
                continue;
            }
        }
        error = add_entry(stored, directory, entry->d_name, number_file);
        stored->held[index] = true;
    }
    closedir(listing);
    return error;
}

// Adds the loop devices whose backing file is the device node of entry
// 'index'.
static int add_loops(StoredDevices* stored, int index)
{
    char directory[PATH_MAX];
    int error = format_path(directory, sizeof directory, "%s/block", sysfs_root);
    if (error != 0) {
        return error;
    }
    DIR* listing = opendir(directory);
    if (listing == nullptr) {
        return errno;
    }
    char own_node[DEVICE_NAME_SIZE + 8];
    static_cast<void>(format_path(own_node, sizeof own_node, "/dev/%s", stored->names[index]));  // it fits
    char path[PATH_MAX];
    char backing[PATH_MAX];
    for (const dirent* entry = readdir(listing); entry != nullptr && error == 0; entry = readdir(listing)) {
        if (strncmp(entry->d_name, "loop", 4) != 0) {
            continue;
        }
        error = format_path(path, sizeof path, "%s/%s/loop/backing_file", directory, entry->d_name);
        if (error == 0) {
            error = read_small_file(path, backing, sizeof backing);
        }
        if (error == ENOENT) {
            error = 0;  // not attached
            continue;
        }
        if (error != 0 ||
            (strcmp(backing, own_node) != 0 && !names_device(backing, stored->devices[index]))) {
            continue;
        }
        error = add_entry(stored, directory, entry->d_name, "dev");
    }
    closedir(listing);
    return error;
}

int find_stored_devices(dev_t device, StoredDevices* stored)
{
    stored->count = 0;
    int error = add_device(stored, device);
    char directory[PATH_MAX];
    char holders[PATH_MAX];
    for (int index = 0; error == 0 && index < stored->count; ++index) {
        error = device_directory(stored->devices[index], directory, sizeof directory);
        if (error == 0) {
            error = add_entries(stored, index, directory, "partition", "dev");
        }
        if (error == 0) {
            error = format_path(holders, sizeof holders, "%s/holders", directory);
        }
        if (error == 0) {
            error = add_entries(stored, index, holders, "", "dev");
        }
        if (error == 0) {
            error = add_loops(stored, index);
        }
    }
    return error;
}

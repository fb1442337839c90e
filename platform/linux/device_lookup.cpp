#include "platform/linux/device_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/mount_table.h"
#include "platform/linux/open_mount.h"

static const char* table_path = MOUNT_TABLE_PATH;
static const char* sysfs_root = "/sys";
static MountTable table;

void device_lookup_use(const char* new_table_path, const char* new_sysfs_root)
{
    table_path = new_table_path;
    sysfs_root = new_sysfs_root;
}

static bool is_under_dev(const char* path)
{
    return path != nullptr && strncmp(path, "/dev/", 5) == 0;
}

// Only device nodes are looked at: a stat of any other path could hang on
// an unreachable network filesystem.
static bool source_is_device(const char* source, dev_t device)
{
    struct stat status;
    return is_under_dev(source) && stat(source, &status) == 0 && S_ISBLK(status.st_mode) &&
           status.st_rdev == device;
}

int open_device_source(const char* source, dev_t device, int* fd)
{
    if (!is_under_dev(source)) {
        return ENODEV;
    }
    const int error = open_path(source, fd);
    if (error != 0) {
        return error;
    }
    struct stat status;
    int reason = 0;
    if (fstat(*fd, &status) != 0) {
        reason = errno;
    } else if (!S_ISBLK(status.st_mode) || status.st_rdev != device) {
        reason = ENODEV;
    }
    if (reason != 0) {
        close(*fd);
        *fd = -1;
    }
    return reason;
}

int open_device_mount(dev_t device, int* fd, int* unreachable)
{
    *fd = -1;
    *unreachable = 0;
    // Most filesystems carry their device's own number.  Some (btrfs) carry
    // an anonymous one (major 0), and then only the source names the
    // device; each such filesystem is looked up once, however often it is
    // mounted.
    constexpr int MAX_CHECKED = 64;
    dev_t checked[MAX_CHECKED];
    bool matched[MAX_CHECKED];
    int checked_count = 0;

    int error = mount_table_open(&table, table_path);
    MountLine line;
    while (error == 0 && mount_table_next(&table, &line)) {
        bool from_device = line.device == device;
        if (!from_device && major(line.device) == 0 && is_under_dev(line.source)) {
            int known = 0;
            while (known < checked_count && checked[known] != line.device) {
                ++known;
            }
            if (known < checked_count) {
                from_device = matched[known];
            } else {
                from_device = source_is_device(line.source, device);
                if (checked_count < MAX_CHECKED) {
                    checked[checked_count] = line.device;
                    matched[checked_count++] = from_device;
                }
            }
        }
        if (!from_device) {
            continue;
        }
        if (line.mount_point == nullptr) {
            *unreachable = ENAMETOOLONG;
            continue;
        }
        const int opened = open_mount(line.mount_point, line.id, line.device, fd);
        if (opened == 0) {
            break;
        }
        if (opened == MOUNT_COVERED || opened == ENAMETOOLONG) {
            *unreachable = opened;
        } else {
            error = opened;
        }
    }
    if (error == 0 && *fd < 0) {
        error = mount_table_error(&table);
    }
    mount_table_close(&table);
    return error;
}

// Formats a path; ENAMETOOLONG when it does not fit.
__attribute__((format(printf, 3, 4))) static int format_path(char* path, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(path, size, format, arguments);
    va_end(arguments);
    return length < 0 || static_cast<size_t>(length) >= size ? ENAMETOOLONG : 0;
}

// Reads a small sysfs file into text, without its final line feed.
static int read_small_file(const char* path, char* text, size_t size)
{
    text[0] = '\0';
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return errno;
    }
    ssize_t count = 0;
    do {
        count = read(fd, text, size - 1);
    } while (count < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    if (count < 0) {
        return error;
    }
    size_t length = static_cast<size_t>(count);
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    text[length] = '\0';
    return 0;
}

// A device number as sysfs writes it: "major:minor".
static int read_device_number(const char* path, dev_t* device)
{
    char text[MOUNT_NUMBER_SIZE];
    const int error = read_small_file(path, text, sizeof text);
    if (error != 0) {
        return error;
    }
    char* end = nullptr;
    const unsigned long major_number = strtoul(text, &end, 10);
    if (end == text || *end != ':') {
        return EIO;
    }
    const char* minor_text = end + 1;
    const unsigned long minor_number = strtoul(minor_text, &end, 10);
    if (end == minor_text || *end != '\0') {
        return EIO;
    }
    *device = makedev(major_number, minor_number);
    return 0;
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
            (strcmp(backing, own_node) != 0 && !source_is_device(backing, stored->devices[index]))) {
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

/*
 * Walks sysfs breadth-first from one block device to what is built on it, with the DeviceStack as
 * both result and work queue. find_device_stack puts the starting device in as entry 0, then asks
 * of one entry after another what sits on it: partitions, holders, loop devices. What is found
 * goes through add_device, which drops duplicates and looks up the kernel's name, so new entries
 * land behind the one being examined and get their own turn later. The first error ends the walk
 * and is returned as an errno value.
 */
#include "platform/linux/flush/device_stack.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "platform/linux/flush/loop_devices.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

int block_device_name(const char* sysfs_root, dev_t device, char* name, size_t size)
{
    char path[PATH_MAX];
    int error = device_path(sysfs_root, device, "/uevent", path, sizeof path);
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
            // A match means the line has at least the 8 characters of the key, so the subtraction
            // cannot wrap. "DEVNAME=sda1" has length 12: 4 characters to copy, and 'size' must be
            // at least 5 to leave room for the terminator. An empty name is refused with the same
            // error.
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

static int add_device(const char* sysfs_root, DeviceStack* stack, dev_t device)
{
    // A device can be reached by several routes: an md array over sda1 and sda2 is a holder of
    // both, yet must be listed and walked once.
    for (int i = 0; i < stack->count; ++i) {
        if (stack->devices[i] == device) {
            return 0;
        }
    }
    if (stack->count == MAX_STACKED_DEVICES) {
        return ENOBUFS;
    }
    // The name is written into the first free slot before count grows, so a failed lookup adds no
    // entry.
    const int error = block_device_name(sysfs_root, device, stack->names[stack->count], DEVICE_NAME_SIZE);
    if (error == 0) {
        stack->has_holders[stack->count] = false;
        stack->devices[stack->count++] = device;
    }
    return error;
}

// Adds the device whose number is in the file directory/name/number_file.
static int add_entry(const char* sysfs_root, DeviceStack* stack, const char* directory, const char* name,
                     const char* number_file)
{
    char path[PATH_MAX];
    dev_t device = 0;
    int error = format_path(path, sizeof path, "%s/%s/%s", directory, name, number_file);
    if (error == 0) {
        error = read_device_number(path, &device);
    }
    return error == 0 ? add_device(sysfs_root, stack, device) : error;
}

// Adds the device of every entry of 'directory' that has the file 'marker'
// ("" for every entry): devices that hold entry 'index'.  A directory that
// does not exist has nothing to add.
static int add_holders(const char* sysfs_root, DeviceStack* stack, int index, const char* directory,
                       const char* marker)
{
    DIR* listing = system_opendir(directory);
    if (listing == nullptr) {
        return errno == ENOENT ? 0 : errno;
    }
    int error = 0;
    int listed = 0;
    char path[PATH_MAX];
    for (const dirent* entry = next_entry(listing, &listed); entry != nullptr && error == 0;
         entry = next_entry(listing, &listed)) {
        if (*marker != '\0') {
            bool marked = false;
            error = format_path(path, sizeof path, "%s/%s/%s", directory, entry->d_name, marker);
            if (error == 0) {
                error = has_attribute(path, &marked);
            }
            // On an error, continue still fetches the next entry, but the loop condition then ends
            // the loop.
            if (error != 0 || !marked) {
                continue;
            }
        }
        error = add_entry(sysfs_root, stack, directory, entry->d_name, "dev");
        // Set even when add_device found the device already listed, since it claims this entry
        // too.
        stack->has_holders[index] = true;
    }
    system_closedir(listing);
    // A failure to add an entry takes precedence over one met while reading the directory.
    return error != 0 ? error : listed;
}

// Adds the loop devices built on entry 'index': backed by its node, or by
// a file on its filesystem.
static int add_loops(const char* sysfs_root, DeviceStack* stack, int index, const LoopDevices* loops)
{
    int error = 0;
    for (int i = 0; i < loops->count && error == 0; ++i) {
        // A match leaves has_holders alone, as that flag covers only partitions and holders.
        if (loop_is_built_on(loops->loops[i], stack->devices[index], stack->names[index])) {
            error = add_device(sysfs_root, stack, loops->loops[i].device);
        }
    }
    return error;
}

int find_device_stack(const char* sysfs_root, dev_t device, DeviceStack* stack)
{
    stack->count = 0;
    int error = add_device(sysfs_root, stack, device);
    // Read once for the walk: a machine may have dozens of loop devices.
    LoopDevices loops;
    if (error == 0) {
        error = find_loop_devices(sysfs_root, &loops);
    }
    char directory[PATH_MAX];
    char holders[PATH_MAX];
    // count grows inside the loop: with sda at 0, its partitions sda1 and sda2 become 1 and 2, and
    // a mapping on sda1 becomes 3 and is examined last. Dropped duplicates and the fixed capacity
    // make the walk end.
    for (int index = 0; error == 0 && index < stack->count; ++index) {
        const dev_t at = stack->devices[index];
        error = device_path(sysfs_root, at, "", directory, sizeof directory);
        if (error == 0) {
            // The marker picks the partitions out of the device's own directory, which also has
            // subdirectories that are no devices, such as holders.
            error = add_holders(sysfs_root, stack, index, directory, "partition");
        }
        if (error == 0) {
            error = format_path(holders, sizeof holders, "%s/holders", directory);
        }
        if (error == 0) {
            error = add_holders(sysfs_root, stack, index, holders, "");
        }
        if (error == 0) {
            error = add_loops(sysfs_root, stack, index, &loops);
        }
    }
    return error;
}

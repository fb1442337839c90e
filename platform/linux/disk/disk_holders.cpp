// What else holds a disk besides its mounts: a swap area on it, and a device
// built on it (LUKS, LVM, RAID), named with what takes it apart.
#include <dirent.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/disk/disk_users.h"
#include "platform/linux/flush/device_stack.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/kernel_text.h"
#include "platform/linux/text/line_reader.h"
#include "platform/linux/text/sysfs_files.h"

// Reads the table line by line until one swap area proves to be on the disk. A swap partition is
// matched by its device number against the disk and its partitions, a swap file by whether it lies
// on one of the disk's mounts. 'name' serves as the buffer for each line's name, so it means
// something to the caller only when *found is true.
int find_disk_swap(const char* swaps_path, const Disk* disk, const DiskMounts* mounts, char* name,
                   size_t size, bool* found)
{
    *found = false;
    LineReader reader;
    const int error = line_reader_open(&reader, swaps_path);
    if (error != 0) {
        return error == ENOENT ? 0 : error;  // a kernel without swap
    }
    const char* line = nullptr;
    bool first = true;
    // *found is tested before the next read, so the name that matched is not overwritten by the
    // following line's.
    while (!*found && (line = line_reader_next(&reader)) != nullptr) {
        if (first) {  // the heading
            first = false;
            continue;
        }
        // Its name as /proc/swaps writes it, blanks and backslashes in octal.
        const size_t length = strcspn(line, " \t");
        PathStatus status;
        // A name that cannot be decoded into 'name' or looked up is passed over and does not end
        // the search; later lines may still match.
        if (!unescape_name(line, length, name, size) || system_path_status(name, &status) != 0) {
            continue;
        }
        *found = status.block_device ? disk_contains(disk, status.rdev) : disk_mounts_have(mounts, &status);
    }
    // line_reader_next gives null at the end and on a failed read alike, so the reader is asked
    // which it was, before it is closed.
    const int read_error = line_reader_error(&reader);
    line_reader_close(&reader);
    return read_error;
}

// LVM names a volume VG-LV in device mapper, a dash within either doubled.
static void volume_group(const char* name, char* group, size_t size)
{
    // Copies up to the first single dash and turns each doubled one back into one: "my--vg-root"
    // gives "my-vg". The loop leaves room for the terminator, so a group too long for the buffer
    // is cut short.
    size_t out = 0;
    for (size_t i = 0; name[i] != '\0' && out + 1 < size; ++i) {
        if (name[i] == '-') {
            if (name[i + 1] != '-') {
                break;
            }
            // Skips the first dash of a pair; the copy below then takes the second.
            ++i;
        }
        group[out++] = name[i];
    }
    group[out] = '\0';
}

// Starts from the plainest answer, HOLDER_OTHER under the kernel's device name, and refines it as
// far as sysfs allows. holder->device must be filled in before the call, since the paths are built
// from it.
static void describe_holder(const char* sysfs_root, DiskHolder* holder)
{
    char path[PATH_MAX];
    char uuid[256];
    holder->kind = HOLDER_OTHER;
    snprintf(holder->name, sizeof holder->name, "%s", holder->device);
    holder->group[0] = '\0';
    if (strncmp(holder->device, "md", 2) == 0) {
        holder->kind = HOLDER_RAID;
        return;
    }
    // Device mapper devices have a dm directory; without a readable name there, the holder stays
    // HOLDER_OTHER.
    if (format_path(path, sizeof path, "%s/block/%s/dm/name", sysfs_root, holder->device) != 0 ||
        read_small_file(path, holder->name, sizeof holder->name) != 0) {
        return;
    }
    holder->kind = HOLDER_MAPPER;
    // Without a readable uuid the holder is still known to be a mapping, just not whose, and stays
    // HOLDER_MAPPER.
    if (format_path(path, sizeof path, "%s/block/%s/dm/uuid", sysfs_root, holder->device) != 0 ||
        read_small_file(path, uuid, sizeof uuid) != 0) {
        return;
    }
    // The uuid's prefix tells which tool made the mapping: cryptsetup writes "CRYPT-", LVM "LVM-".
    // Only for LVM is the mapping's name split, as other names do not follow the VG-LV form.
    if (strncmp(uuid, "CRYPT-", 6) == 0) {
        holder->kind = HOLDER_ENCRYPTED;
    } else if (strncmp(uuid, "LVM-", 4) == 0) {
        holder->kind = HOLDER_LVM;
        volume_group(holder->name, holder->group, sizeof holder->group);
    }
}

// The kernel lists in a block device's "holders" directory the devices built on it; the first one
// found fills *holder. With none, the result is 0 and *found keeps the false its caller set.
static int first_holder(const char* sysfs_root, dev_t device, const char* held, DiskHolder* holder,
                        bool* found)
{
    char path[PATH_MAX];
    int error = device_path(sysfs_root, device, "/holders", path, sizeof path);
    if (error != 0) {
        return error;
    }
    DIR* entries = system_opendir(path);
    if (entries == nullptr) {
        return errno == ENOENT ? 0 : errno;
    }
    for (const dirent* entry = next_entry(entries, &error); entry != nullptr && !*found;
         entry = next_entry(entries, &error)) {
        const size_t length = strlen(entry->d_name);
        // A name longer than any device's still holds the disk.
        snprintf(holder->device, sizeof holder->device, "%.*s", static_cast<int>(length), entry->d_name);
        snprintf(holder->held, sizeof holder->held, "%s", held);
        describe_holder(sysfs_root, holder);
        *found = true;
    }
    system_closedir(entries);
    return error;
}

// The disk itself is asked first, then its partitions in order, and the first holder ends the
// search. Others may remain, so a caller that has taken one apart needs to ask again.
int find_disk_holder(const char* sysfs_root, const Disk* disk, DiskHolder* holder, bool* found)
{
    *found = false;
    int error = first_holder(sysfs_root, disk->device, disk->name, holder, found);
    for (int i = 0; i < disk->partition_count && error == 0 && !*found; ++i) {
        error = first_holder(sysfs_root, disk->partitions[i], disk->partition_names[i], holder, found);
    }
    return error;
}

// Loop devices are searched from the other side: each one listed is compared with the disk and its
// partitions, and the first match is reported. *holder is written to before the match is certain,
// so it counts only when *found is true.
int find_disk_loop(const char* sysfs_root, const Disk* disk, LoopDevices* loops, DiskHolder* holder,
                   bool* found)
{
    *found = false;
    int error = find_loop_devices(sysfs_root, loops);
    for (int i = 0; i < loops->count && error == 0 && !*found; ++i) {
        const LoopDevice& loop = loops->loops[i];
        // held doubles as the match flag: null until the disk or one of its partitions fits, then
        // the name of the part the loop device is built on.
        const char* held = loop_is_built_on(loop, disk->device, disk->name) ? disk->name : nullptr;
        for (int p = 0; p < disk->partition_count && held == nullptr; ++p) {
            if (loop_is_built_on(loop, disk->partitions[p], disk->partition_names[p])) {
                held = disk->partition_names[p];
            }
        }
        if (held == nullptr) {
            continue;
        }
        holder->kind = HOLDER_LOOP;
        // The number is set for loop devices alone; first_holder and describe_holder leave it
        // untouched.
        holder->number = loop.device;
        error = block_device_name(sysfs_root, loop.device, holder->device, sizeof holder->device);
        if (error == ENOENT) {
            error = 0;  // detached and removed since the listing
            continue;
        }
        snprintf(holder->held, sizeof holder->held, "%s", held);
        snprintf(holder->name, sizeof holder->name, "%s", holder->device);
        holder->group[0] = '\0';
        *found = error == 0;
    }
    return error;
}

/*
 * Turns a block device number into the whole disk it belongs to, and reads from sysfs what that
 * disk is. find_disk comes first: it goes from a partition to its disk, takes the kernel's name
 * for it and lists its partitions, and the other functions work from the Disk it fills. Those that
 * read facts build their paths from the disk's name, while disk_contains compares device numbers
 * and reads no file. While the Disk is being filled, failures come back as errno values; later, a
 * text that cannot be read comes out empty.
 */
#include "platform/linux/disk/disk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

// The sysfs directory of block device 'device', through /sys/dev/block.
static int device_directory(const char* sysfs_root, dev_t device, char* path, size_t size)
{
    return device_path(sysfs_root, device, "", path, size);
}

// A missing file is no error: it gives 0 with *present false, so callers can tell it from a
// look-up that failed.
static int has_file(const char* directory, const char* name, bool* present)
{
    char path[PATH_MAX];
    *present = false;
    const int error = format_path(path, sizeof path, "%s/%s", directory, name);
    return error != 0 ? error : has_attribute(path, present);
}

// A partition's directory lies in its disk's, so ".." from it (sysfs
// follows the link first) is the disk.
static int whole_disk(const char* sysfs_root, dev_t device, dev_t* disk)
{
    char directory[PATH_MAX];
    int error = device_directory(sysfs_root, device, directory, sizeof directory);
    if (error != 0) {
        return error;
    }
    // Checked before the "partition" file, which is missing both for a whole disk and for a device
    // sysfs does not know; without this an unknown number would pass as a disk of its own.
    if (access(directory, F_OK) != 0) {
        return errno == ENOENT ? ENODEV : errno;
    }
    bool partition = false;
    error = has_file(directory, "partition", &partition);
    if (error != 0 || !partition) {
        *disk = device;
        return error;
    }
    char parent[PATH_MAX];
    // With 8:17 as sdb1, "8:17/../dev" is read in sdb's directory and gives 8:16.
    error = format_path(parent, sizeof parent, "%s/../dev", directory);
    return error != 0 ? error : read_device_number(parent, disk);
}

static int find_partitions(const char* sysfs_root, Disk* disk)
{
    char directory[PATH_MAX];
    int error = device_directory(sysfs_root, disk->device, directory, sizeof directory);
    if (error != 0) {
        return error;
    }
    DIR* entries = system_opendir(directory);
    if (entries == nullptr) {
        return errno;
    }
    disk->partition_count = 0;
    int listing = 0;
    for (const dirent* entry = next_entry(entries, &listing); entry != nullptr && error == 0;
         entry = next_entry(entries, &listing)) {
        char path[PATH_MAX];
        bool partition = false;
        // The disk's directory also holds entries that are no partitions, such as "queue"; what
        // marks a partition is the "partition" file inside it, not the form of its name.
        error = format_path(path, sizeof path, "%s/%s", directory, entry->d_name);
        if (error == 0) {
            error = has_file(path, "partition", &partition);
        }
        // An error leaves through here too: the loop's own condition then sees it and ends the
        // listing.
        if (error != 0 || !partition) {
            continue;
        }
        // Tested before anything is stored, so index stays within both arrays: 128 partitions fit,
        // and the 129th gives ENOBUFS.
        if (disk->partition_count == MAX_DISK_PARTITIONS) {
            error = ENOBUFS;
            break;
        }
        const int index = disk->partition_count;
        error = format_path(path, sizeof path, "%s/%s/dev", directory, entry->d_name);
        if (error == 0) {
            error = read_device_number(path, &disk->partitions[index]);
        }
        if (error == 0) {
            error = block_device_name(sysfs_root, disk->partitions[index], disk->partition_names[index],
                                      DEVICE_NAME_SIZE);
        }
        // Counted once both number and name are in place, so a partition whose reading failed
        // halfway is not among those counted.
        if (error == 0) {
            disk->partition_count = index + 1;
        }
    }
    system_closedir(entries);
    // An error met while reading a partition goes before one from the listing itself.
    return error != 0 ? error : listing;
}

int find_disk(const char* sysfs_root, dev_t device, Disk* disk)
{
    // Zeroed before anything can fail, so that after an error no loop over the partitions runs
    // into unset entries.
    disk->partition_count = 0;
    int error = whole_disk(sysfs_root, device, &disk->device);
    if (error == 0) {
        error = block_device_name(sysfs_root, disk->device, disk->name, sizeof disk->name);
    }
    return error != 0 ? error : find_partitions(sysfs_root, disk);
}

bool disk_contains(const Disk* disk, dev_t device)
{
    if (device == disk->device) {
        return true;
    }
    for (int i = 0; i < disk->partition_count; ++i) {
        if (disk->partitions[i] == device) {
            return true;
        }
    }
    return false;
}

// A sysfs text with the padding that SCSI's fixed-width fields carry taken off.
static void read_trimmed(const char* sysfs_root, const char* disk, const char* name, char* text, size_t size)
{
    char path[PATH_MAX];
    if (format_path(path, sizeof path, "%s/block/%s/device/%s", sysfs_root, disk, name) != 0 ||
        read_small_file(path, text, size) != 0) {
        text[0] = '\0';
        return;
    }
    // The end is trimmed first, which also empties a text of blanks alone. "  ABC  " becomes "
    // ABC" with length 5; then start is 2 and the memmove takes 4 bytes, the three letters and the
    // terminator. It has to be memmove because source and target overlap.
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n')) {
        text[--length] = '\0';
    }
    size_t start = 0;
    while (text[start] == ' ') {
        ++start;
    }
    memmove(text, text + start, length - start + 1);
}

void format_size(unsigned long long bytes, char* text, size_t size)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, so that 67 MB reads 67.1 MB.
    unsigned long long tenths = bytes * 10;
    int unit = 0;
    // Ten times such a number would overflow 64 bits, so the count starts at tenths of a kB
    // instead: bytes / 100, with unit already 1. 2000000000000000000 bytes come out as "2.0 EB".
    if (bytes > ~0ULL / 10) {
        tenths = bytes / 100;
        unit = 1;
    }
    // 10000 tenths are 1000 of the unit, the point where the next one takes over. 67108864 bytes
    // start as 671088640 tenths, then 671088 (kB), then 671 (MB), printed as "67.1 MB". The
    // divisions cut off and do not round, so 999999 bytes read "999.9 kB". The bound of 6 keeps
    // unit on the last entry of units.
    while (tenths >= 10000 && unit < 6) {
        tenths /= 1000;
        ++unit;
    }
    // Below 1000 bytes there is no fraction to show, so the plain count is printed.
    if (unit == 0) {
        snprintf(text, size, "%llu B", bytes);
    } else {
        snprintf(text, size, "%llu.%llu %s", tenths / 10, tenths % 10, units[unit]);
    }
}

// The disk's size in bytes: false where sysfs does not give it.
static bool disk_size(const char* sysfs_root, const Disk* disk, unsigned long long* bytes)
{
    char path[PATH_MAX];
    char sectors[32];
    *bytes = 0;
    if (format_path(path, sizeof path, "%s/block/%s/size", sysfs_root, disk->name) != 0 ||
        read_small_file(path, sectors, sizeof sectors) != 0) {
        return false;
    }
    // Always in 512-byte units, whatever the disk's own sector size.
    *bytes = strtoull(sectors, nullptr, 10) * 512;
    // A file that reads "2048" gives 1048576 bytes; strtoull stops at the newline after the
    // digits.
    return true;
}

void read_disk_facts(const char* sysfs_root, const Disk* disk, DiskFacts* facts)
{
    facts->size_known = disk_size(sysfs_root, disk, &facts->size);
    facts->removable = disk_medium_is_removable(sysfs_root, disk);
    facts->hotplug = disk_is_hotplug(sysfs_root, disk);
    DiskAttachment attachment;
    disk_attachment(sysfs_root, disk, &attachment);
    snprintf(facts->transport, sizeof facts->transport, "%s", attachment.transport);
    read_trimmed(sysfs_root, disk->name, "vendor", facts->vendor, sizeof facts->vendor);
    read_trimmed(sysfs_root, disk->name, "model", facts->model, sizeof facts->model);
    // NVMe and MMC devices carry their serial; a USB disk's is its USB device's.
    read_trimmed(sysfs_root, disk->name, "serial", facts->serial, sizeof facts->serial);
    // The disk's own serial wins; the USB device's, which disk_attachment has already fetched
    // above, fills in where sysfs gives none or one of blanks alone.
    if (facts->serial[0] == '\0') {
        snprintf(facts->serial, sizeof facts->serial, "%s", attachment.usb_serial);
    }
}

void describe_disk(const char* sysfs_root, const Disk* disk, char* text, size_t size)
{
    char vendor[128];
    char model[128];
    read_trimmed(sysfs_root, disk->name, "vendor", vendor, sizeof vendor);
    read_trimmed(sysfs_root, disk->name, "model", model, sizeof model);
    unsigned long long bytes = 0;
    disk_size(sysfs_root, disk, &bytes);
    char size_text[32];
    format_size(bytes, size_text, sizeof size_text);
    // The space belongs between two names, so it is left out where either is empty: a model alone
    // does not start with a blank.
    const char* gap = vendor[0] != '\0' && model[0] != '\0' ? " " : "";
    if (vendor[0] == '\0' && model[0] == '\0') {
        snprintf(text, size, "%s", size_text);
    } else {
        snprintf(text, size, "%s%s%s, %s", vendor, gap, model, size_text);
    }
}

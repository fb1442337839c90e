// Powering a disk off: the other disks of its USB device, the SCSI stop,
// the delete of the SCSI disk and the remove of the USB device, and the wait
// for the disk to leave sysfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/linux/disk/disk_eject.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

// The USB device that 'device' (a sysfs device directory) is on: the
// nearest directory above it with a vendor id and a remove file, written
// to 'usb' as the real path of that directory.  0 with *found set, or the
// errno value of a look-up that failed.
static int usb_device_of(const char* device, char* usb, bool* found)
{
    *found = false;
    if (realpath(device, usb) == nullptr) {
        return errno == ENOENT ? 0 : errno;  // no device directory: a virtual disk
    }
    for (char* slash = strrchr(usb, '/'); slash != nullptr && slash != usb; slash = strrchr(usb, '/')) {
        char vendor[PATH_MAX];
        char remove[PATH_MAX];
        bool has_vendor = false;
        bool has_remove = false;
        int error = format_path(vendor, sizeof vendor, "%s/idVendor", usb);
        if (error == 0) {
            error = format_path(remove, sizeof remove, "%s/remove", usb);
        }
        if (error == 0) {
            error = has_attribute(vendor, &has_vendor);
        }
        if (error == 0 && has_vendor) {
            error = has_attribute(remove, &has_remove);
        }
        if (error != 0 || (has_vendor && has_remove)) {
            *found = error == 0;
            return error;
        }
        *slash = '\0';
    }
    return 0;
}

static int disk_usb_device(const char* sysfs_root, const Disk* disk, char* usb, bool* found)
{
    char device[PATH_MAX];
    *found = false;
    const int error = format_path(device, sizeof device, "%s/block/%s/device", sysfs_root, disk->name);
    return error != 0 ? error : usb_device_of(device, usb, found);
}

int find_usb_siblings(const char* sysfs_root, const Disk* disk, dev_t* siblings, int size, int* count)
{
    *count = 0;
    char usb[PATH_MAX];
    bool on_usb = false;
    int error = disk_usb_device(sysfs_root, disk, usb, &on_usb);
    if (error != 0 || !on_usb) {
        return error;
    }
    char directory[PATH_MAX];
    error = format_path(directory, sizeof directory, "%s/block", sysfs_root);
    if (error != 0) {
        return error;
    }
    DIR* listing = system_opendir(directory);
    if (listing == nullptr) {
        return errno;
    }
    const size_t usb_length = strlen(usb);
    char path[PATH_MAX];
    char target[PATH_MAX];
    for (const dirent* entry = next_entry(listing, &error); entry != nullptr && error == 0;
         entry = next_entry(listing, &error)) {
        if (strcmp(entry->d_name, disk->name) == 0 ||
            format_path(path, sizeof path, "%s/%s", directory, entry->d_name) != 0 ||
            realpath(path, target) == nullptr || strncmp(target, usb, usb_length) != 0 ||
            target[usb_length] != '/') {
            continue;
        }
        if (*count == size) {
            error = ENOBUFS;
            break;
        }
        error = format_path(path, sizeof path, "%s/%s/dev", directory, entry->d_name);
        if (error == 0) {
            error = read_device_number(path, &siblings[*count]);
        }
        if (error == 0) {
            ++*count;
        }
    }
    system_closedir(listing);
    return error;
}

bool disk_gone(const char* sysfs_root, const Disk* disk, int wait_ms)
{
    char path[PATH_MAX];
    if (format_path(path, sizeof path, "%s/block/%s", sysfs_root, disk->name) != 0) {
        return false;
    }
    for (int waited = 0; waited <= wait_ms; waited += 10) {
        if (access(path, F_OK) != 0 && errno == ENOENT) {
            return true;
        }
        const struct timespec pause = {0, 10L * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

int power_off_disk(const char* sysfs_root, const Disk* disk, int fd, bool remove_usb, int wait_ms)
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
    bool has_delete = false;
    error = has_attribute(remove_disk, &has_delete);
    if (error != 0 || !has_delete) {
        return error != 0 ? error : ENOTSUP;
    }
    char usb[PATH_MAX];
    char remove_usb_path[PATH_MAX];
    bool on_usb = false;
    if (remove_usb) {
        error = usb_device_of(device, usb, &on_usb);
    }
    if (error == 0 && on_usb) {
        error = format_path(remove_usb_path, sizeof remove_usb_path, "%s/remove", usb);
    }
    if (error != 0) {
        return error;
    }
    // The stop is as udisks sends it; a bridge that refuses it still has
    // its cache written out by the delete.
    if (fd >= 0) {
        static_cast<void>(system_scsi_stop(fd));
    }
    error = system_write_attribute(remove_disk, "1") == 0 ? 0 : errno;
    if (error == 0 && !disk_gone(sysfs_root, disk, wait_ms)) {
        error = EBUSY;
    }
    if (error == 0 && on_usb && system_write_attribute(remove_usb_path, "1") != 0) {
        error = errno;
    }
    return error;
}

// Whether a disk is pulled by hand, from the device tree above it.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/disk/disk.h"
#include "platform/linux/text/sysfs_files.h"

// The buses whose devices are unplugged by hand, as the kernel names them.
static const char* const hotplug_buses[] = {"usb", "ieee1394", "firewire", "pcmcia"};

// The bus that the device at 'directory' is on, from its "subsystem" link:
// the link's last component, or "" for none.
static void bus_of(const char* directory, char* bus, size_t size)
{
    bus[0] = '\0';
    char path[PATH_MAX];
    char target[PATH_MAX];
    if (format_path(path, sizeof path, "%s/subsystem", directory) != 0) {
        return;
    }
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) {
        return;
    }
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    const char* name = slash != nullptr ? slash + 1 : target;
    if (strlen(name) < size) {
        snprintf(bus, size, "%s", name);
    }
}

// Whether the device at 'directory' is on a bus unplugged by hand.  An MMC
// card is when it is an SD card; an eMMC is soldered in.
static bool on_hotplug_bus(const char* directory)
{
    char bus[32];
    bus_of(directory, bus, sizeof bus);
    for (const char* name : hotplug_buses) {
        if (strcmp(bus, name) == 0) {
            return true;
        }
    }
    if (strcmp(bus, "mmc") != 0) {
        return false;
    }
    char path[PATH_MAX];
    char type[16];
    return format_path(path, sizeof path, "%s/type", directory) == 0 &&
           read_small_file(path, type, sizeof type) == 0 && strcmp(type, "SD") == 0;
}

bool disk_is_removable(const char* sysfs_root, const Disk* disk)
{
    char path[PATH_MAX];
    char text[16];
    if (format_path(path, sizeof path, "%s/block/%s/removable", sysfs_root, disk->name) == 0 &&
        read_small_file(path, text, sizeof text) == 0 && strcmp(text, "1") == 0) {
        return true;
    }
    char top[PATH_MAX];
    char chain[PATH_MAX];
    if (format_path(path, sizeof path, "%s/devices", sysfs_root) != 0 || realpath(path, top) == nullptr ||
        format_path(path, sizeof path, "%s/block/%s", sysfs_root, disk->name) != 0 ||
        realpath(path, chain) == nullptr) {
        return false;
    }
    const size_t top_length = strlen(top);
    if (strncmp(chain, top, top_length) != 0 || chain[top_length] != '/') {
        return false;
    }
    // From the disk's own device up to the top of the tree; the disk's
    // "removable" is its medium's, read above.
    bool hotplug_bus = false;
    for (char* slash = strrchr(chain, '/');
         slash != nullptr && static_cast<size_t>(slash - chain) > top_length; slash = strrchr(chain, '/')) {
        *slash = '\0';
        if (format_path(path, sizeof path, "%s/removable", chain) == 0 &&
            read_small_file(path, text, sizeof text) == 0) {
            if (strcmp(text, "removable") == 0) {
                return true;
            }
            if (strcmp(text, "fixed") == 0) {
                return false;
            }
        }
        hotplug_bus = hotplug_bus || on_hotplug_bus(chain);
    }
    return hotplug_bus;
}

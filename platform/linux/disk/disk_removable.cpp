// Whether a disk is pulled by hand, and how it is attached, from the device
// tree above it.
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

bool disk_medium_is_removable(const char* sysfs_root, const Disk* disk)
{
    char path[PATH_MAX];
    char text[16];
    if (format_path(path, sizeof path, "%s/block/%s/removable", sysfs_root, disk->name) == 0 &&
        read_small_file(path, text, sizeof text) == 0 && strcmp(text, "1") == 0) {
        return true;
    }
    return false;
}

// The disk's directory with links resolved, in 'chain', and the length of
// the devices/ directory's that begins it: false where the disk is not in
// the device tree (a fixture's or a virtual disk's).
static bool device_chain(const char* sysfs_root, const Disk* disk, char* chain, size_t* top_length)
{
    char path[PATH_MAX];
    char top[PATH_MAX];
    if (format_path(path, sizeof path, "%s/devices", sysfs_root) != 0 || realpath(path, top) == nullptr ||
        format_path(path, sizeof path, "%s/block/%s", sysfs_root, disk->name) != 0 ||
        realpath(path, chain) == nullptr) {
        return false;
    }
    *top_length = strlen(top);
    return strncmp(chain, top, *top_length) == 0 && chain[*top_length] == '/';
}

// The next device up the chain, cut off in place: false at the top.
static bool up_chain(char* chain, size_t top_length)
{
    char* slash = strrchr(chain, '/');
    if (slash == nullptr || static_cast<size_t>(slash - chain) <= top_length) {
        return false;
    }
    *slash = '\0';
    return true;
}

bool disk_is_hotplug(const char* sysfs_root, const Disk* disk)
{
    char chain[PATH_MAX];
    size_t top_length = 0;
    if (!device_chain(sysfs_root, disk, chain, &top_length)) {
        return false;
    }
    // From the disk's own device up to the top of the tree; the disk's
    // "removable" is its medium's, which lsblk calls RM.
    bool hotplug_bus = false;
    char path[PATH_MAX];
    char text[16];
    while (up_chain(chain, top_length)) {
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

bool disk_is_removable(const char* sysfs_root, const Disk* disk)
{
    return disk_medium_is_removable(sysfs_root, disk) || disk_is_hotplug(sysfs_root, disk);
}

// A libata disk is SATA when its host's driver is AHCI or a sata_ one, as
// lsblk tells them apart; any other libata driver is parallel ATA.
static const char* ata_transport(const char* host)
{
    const char* name = strrchr(host, '/');
    char path[PATH_MAX];
    char driver[64];
    if (name == nullptr || format_path(path, sizeof path, "%s/scsi_host/%s/proc_name", host, name + 1) != 0 ||
        read_small_file(path, driver, sizeof driver) != 0) {
        return "ata";
    }
    return strncmp(driver, "ahci", 4) == 0 || strncmp(driver, "sata", 4) == 0 ? "sata" : "ata";
}

void disk_attachment(const char* sysfs_root, const Disk* disk, DiskAttachment* attachment)
{
    attachment->transport[0] = '\0';
    attachment->usb_serial[0] = '\0';
    char chain[PATH_MAX];
    size_t top_length = 0;
    if (!device_chain(sysfs_root, disk, chain, &top_length)) {
        return;
    }
    // The bus nearest the top names it: a UAS disk is a SCSI disk on USB.
    const char* transport = "";
    char host[PATH_MAX] = "";
    bool usb_device_seen = false;
    char bus[32];
    char path[PATH_MAX];
    while (up_chain(chain, top_length)) {
        const char* name = strrchr(chain, '/') + 1;
        bus_of(chain, bus, sizeof bus);
        if (strcmp(bus, "usb") == 0) {
            transport = "usb";
            // The serial of the USB device nearest the disk (its interfaces
            // have none; a hub above it, its own).
            bool device = false;
            if (!usb_device_seen && format_path(path, sizeof path, "%s/idVendor", chain) == 0 &&
                has_attribute(path, &device) == 0 && device) {
                usb_device_seen = true;
                if (format_path(path, sizeof path, "%s/serial", chain) == 0) {
                    read_small_file(path, attachment->usb_serial, sizeof attachment->usb_serial);
                }
            }
        } else if (strcmp(bus, "firewire") == 0 || strcmp(bus, "ieee1394") == 0) {
            transport = "sbp";
        } else if (strcmp(bus, "mmc") == 0) {
            transport = "mmc";
        } else if (strcmp(bus, "nvme") == 0) {
            transport = "nvme";
        } else if (strncmp(name, "host", 4) == 0 && host[0] == '\0') {
            snprintf(host, sizeof host, "%s", chain);
        } else if (strncmp(name, "ata", 3) == 0 && name[3] >= '0' && name[3] <= '9') {
            transport = ata_transport(host);
        }
    }
    snprintf(attachment->transport, sizeof attachment->transport, "%s", transport);
}

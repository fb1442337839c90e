// A whole disk as sysfs shows it: found from the disk or any partition of
// it, with its partitions, whether a user may pull it, and its name as a
// person reads it (vendor, model, size).
#ifndef TARNU_PLATFORM_LINUX_DISK_DISK_H
#define TARNU_PLATFORM_LINUX_DISK_DISK_H

#include <sys/types.h>

#include <stddef.h>

#include "platform/linux/flush/device_stack.h"

constexpr int MAX_DISK_PARTITIONS = 128;

struct Disk {
    dev_t device;
    char name[DEVICE_NAME_SIZE];  // the kernel's, as under /dev: "sdb"
    int partition_count;
    dev_t partitions[MAX_DISK_PARTITIONS];
    char partition_names[MAX_DISK_PARTITIONS][DEVICE_NAME_SIZE];
};

// Fills *disk with the whole disk that block device 'device' is, or is a
// partition of, from the sysfs tree at 'sysfs_root'.  Returns 0 or an
// errno value: ENODEV when sysfs knows no such block device, ENOBUFS for
// more partitions than MAX_DISK_PARTITIONS.
int find_disk(const char* sysfs_root, dev_t device, Disk* disk);

// Whether 'device' is the disk or one of its partitions.
bool disk_contains(const Disk* disk, dev_t device);

// Whether the disk's medium can be taken out, lsblk's RM: a card reader's,
// an optical drive's.
bool disk_medium_is_removable(const char* sysfs_root, const Disk* disk);

// Whether the disk itself is unplugged by hand, lsblk's HOTPLUG: the first
// device above it that says whether it can be unplugged says so, or, where
// none says either, it sits on a bus unplugged by hand (as below).
bool disk_is_hotplug(const char* sysfs_root, const Disk* disk);

// Whether the disk is one that is pulled by hand, as lsblk's RM and HOTPLUG
// tell it together: its medium is removable, or the first device above it that says
// whether it can be unplugged says so (a USB port that the firmware calls
// user-visible, a PCI device behind a Thunderbolt port, a SATA port marked
// external), or, where none says either, it sits on a bus that is
// unplugged by hand: USB, FireWire, PCMCIA, an SD card's (not an eMMC's).
bool disk_is_removable(const char* sysfs_root, const Disk* disk);

// How the disk is attached, from the device tree above it.
struct DiskAttachment {
    char transport[8];     // lsblk's TRAN: "usb", "sata", "ata", "nvme", "mmc", "sbp"; "" not known
    char usb_serial[128];  // the serial of the USB device it is on, "" for none
};
void disk_attachment(const char* sysfs_root, const Disk* disk, DiskAttachment* attachment);

// What sysfs tells of the disk, as lsblk's columns give it; a text that
// sysfs does not give is "".
struct DiskFacts {
    bool size_known;
    unsigned long long size;  // in bytes
    bool removable;           // RM
    bool hotplug;             // HOTPLUG
    char transport[8];        // TRAN
    char vendor[128];
    char model[128];
    char serial[128];  // the device's own, or its USB device's
};
void read_disk_facts(const char* sysfs_root, const Disk* disk, DiskFacts* facts);

// Writes what the disk is as "VENDOR MODEL, SIZE" ("SIZE" alone where
// sysfs names neither), the size in decimal units as drives are sold.
void describe_disk(const char* sysfs_root, const Disk* disk, char* text, size_t size);

// A number of bytes in decimal units, to a tenth: "67.1 MB".
void format_size(unsigned long long bytes, char* text, size_t size);

#endif

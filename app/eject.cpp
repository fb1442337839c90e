// tarnu-eject: makes a drive safe to pull.  It flushes every filesystem
// on the disk with Tarnu's own flush, unmounts them, flushes again and
// powers the disk off, and stops, with a status of its own, at the first
// thing in the way: data is flushed before any stop.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "app/eject.h"
#include "app/eject_disk.h"
#include "options/options.h"
#include "platform/linux/disk_name.h"
#include "platform/linux/mount_index.h"

static const char USAGE[] =
    "Usage: tarnu-eject [OPTION]... NAME...\n"
    "Make each drive safe to remove: flush every filesystem on it, unmount them,\n"
    "flush again and power the drive off, one line for each step.  NAME is a drive\n"
    "letter as tarnu-letters shows it, a mount point or any path on the drive, a\n"
    "partition, the whole disk, or a link such as /dev/disk/by-id/NAME.  Run by a\n"
    "user other than root, it unmounts and powers off through udisks2.\n"
    "\n"
    "      --force         eject a drive that is not removable\n"
    "      --no-power-off  stop after the unmount and the flush after it\n"
    "      --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  every drive is safe to remove\n"
    " 1  a wrong option, or no NAME\n"
    " 2  a NAME that names no drive\n"
    " 3  a flush failed\n"
    " 4  a filesystem is busy (the programs are named), or in use after the unmount\n"
    " 5  a device is built on the drive (encrypted, LVM, RAID; the command is named)\n"
    " 6  the drive holds the system's root filesystem\n"
    " 7  the drive holds a swap area in use\n"
    " 8  the drive is not removable (--force ejects it)\n"
    " 9  an unmount failed\n"
    "10  the drive could not be powered off\n"
    "11  not root, and udisks2 could not do it\n"
    "Nothing after the first flush is done once a drive has stopped.\n";

constexpr int MAX_DISKS = 16;
static Disk disks[MAX_DISKS];

// Every name is resolved before any drive is touched: a mistyped name
// stops the run with nothing unmounted.
static int find_disks(int count, char** list, int* found)
{
    mount_index_init(&eject_mounts, MOUNT_TABLE_PATH, SYSFS);
    *found = 0;
    int status = EJECT_OK;
    for (int i = 0; i < count; ++i) {
        Disk* disk = &disks[*found];
        const int error = find_named_disk(&eject_mounts, list[i], disk);
        if (error != 0) {
            if (error == ENODEV) {
                eject_error("'%s' is not on a drive", list[i]);
            } else {
                eject_error("cannot find the drive of '%s': %s", list[i], strerror(error));
            }
            status = EJECT_NO_DISK;
            continue;
        }
        bool again = false;
        for (int earlier = 0; earlier < *found; ++earlier) {
            again = again || disks[earlier].device == disk->device;
        }
        if (again) {
            continue;
        }
        if (*found == MAX_DISKS) {
            eject_error("more than %d drives at once", MAX_DISKS);
            return EJECT_USAGE;
        }
        ++*found;
    }
    mount_index_close(&eject_mounts);
    return status;
}

int main(int argc, char** argv)
{
    EjectOptions eject_options;
    const int command_line = eject_command_line(argc, argv, USAGE, &eject_options);
    if (command_line != EJECT_GO_ON) {
        return command_line;
    }
    int count = 0;
    const int found = find_disks(argc - options::optind, argv + options::optind, &count);
    if (found != EJECT_OK) {
        return eject_finish(found);
    }
    // Out of any directory the user stood in, which may be on a drive.
    if (chdir("/") != 0) {
        eject_error("cannot change to /: %s", strerror(errno));
    }
    int status = EJECT_OK;
    for (int i = 0; i < count; ++i) {
        const int result = geteuid() == 0 ? eject_disk(&disks[i], &eject_options)
                                          : eject_through_udisks(&disks[i], &eject_options);
        status = status != EJECT_OK ? status : result;
    }
    return eject_finish(status);
}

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

using options::ARG_NONE;
using options::LongOption;

#define EJECT_TEXT(x) #x
#define EJECT_NUMBER(x) EJECT_TEXT(x)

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

static const char VERSION[] = "tarnu-eject (Tarnu) " EJECT_NUMBER(TARNU_VERSION_MAJOR) "." EJECT_NUMBER(
    TARNU_VERSION_MINOR) "." EJECT_NUMBER(TARNU_VERSION_BUILD) "\nCopyright (C) " EJECT_NUMBER(TARNU_COPYRIGHT_YEAR) " Halvex\n";

static const int OPT_FORCE = 0x1000;
static const int OPT_NO_POWER_OFF = 0x1001;
static const int OPT_HELP = 0x1002;
static const int OPT_VERSION = 0x1003;

// clang-format off
static const LongOption option_table[] = {
    {"force", ARG_NONE, nullptr, OPT_FORCE},
    {"no-power-off", ARG_NONE, nullptr, OPT_NO_POWER_OFF},
    {"help", ARG_NONE, nullptr, OPT_HELP},
    {"version", ARG_NONE, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

static int usage_failure()
{
    fprintf(stderr, "Try 'tarnu-eject --help' for more information.\n");
    return EJECT_USAGE;
}

static int finish_output(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        eject_error("write error: %s", strerror(errno));
        return status != EJECT_OK ? status : EJECT_USAGE;
    }
    return status;
}

constexpr int MAX_DISKS = 16;
static Disk disks[MAX_DISKS];
static MountIndex names;

// Every name is resolved before any drive is touched: a mistyped name
// stops the run with nothing unmounted.
static int find_disks(int count, char** list, int* found)
{
    mount_index_init(&names, MOUNT_TABLE_PATH, "/sys");
    *found = 0;
    int status = EJECT_OK;
    for (int i = 0; i < count; ++i) {
        Disk* disk = &disks[*found];
        const int error = find_named_disk(&names, list[i], disk);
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
    mount_index_close(&names);
    return status;
}

int main(int argc, char** argv)
{
    EjectOptions eject_options = {false, true};
    for (;;) {
        const int option = options::next_option(argc, argv, "", option_table, nullptr);
        if (option == -1) {
            break;
        }
        if (option == OPT_HELP) {
            fputs(USAGE, stdout);
            return finish_output(EJECT_OK);
        }
        if (option == OPT_VERSION) {
            fputs(VERSION, stdout);
            return finish_output(EJECT_OK);
        }
        if (option == OPT_FORCE) {
            eject_options.force = true;
        } else if (option == OPT_NO_POWER_OFF) {
            eject_options.power_off = false;
        } else {
            return usage_failure();
        }
    }
    if (options::optind == 0 || options::optind >= argc) {
        fprintf(stderr, "tarnu-eject: missing operand\n");
        return usage_failure();
    }
    int count = 0;
    const int found = find_disks(argc - options::optind, argv + options::optind, &count);
    if (found != EJECT_OK) {
        return finish_output(found);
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
    return finish_output(status);
}

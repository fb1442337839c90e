// tarnu-eject: makes a drive safe to pull.  It flushes every filesystem
// on the disk with Tarnu's own flush, unmounts them, flushes again and
// powers the disk off, and stops, with a status of its own, at the first
// thing in the way: data is flushed before any stop.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "app/eject/eject.h"
#include "app/eject/eject_run.h"
#include "options/options.h"

static const char USAGE[] =
    "Usage: tarnu-eject [OPTION]... NAME...\n"
    "  or:  tarnu-eject [OPTION]... --removable\n"
    "Make each drive safe to remove: flush every filesystem on it, unmount them,\n"
    "flush again and power the drive off, one line for each step.  NAME is a drive\n"
    "letter as tarnu-letters shows it, a mount point or any path on the drive, a\n"
    "partition, the whole disk, or a link such as /dev/disk/by-id/NAME.  Run by a\n"
    "user other than root, it unmounts and powers off through udisks2.\n"
    "\n"
    "      --force         eject a drive that is not removable\n"
    "      --no-power-off  stop after the unmount and the flush after it\n"
    "      --removable     every removable drive that has a drive letter, in place\n"
    "                      of NAME: each with its own lines, one status for all\n"
    "      --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  every drive is safe to remove\n"
    " 1  a wrong option, or no NAME\n"
    " 2  a NAME that names no drive, or no removable drive has a letter\n"
    " 3  a flush failed\n"
    " 4  a filesystem is busy or the drive's node open (the programs are named),\n"
    "    or in use after the unmount\n"
    " 5  a device is built on the drive (encrypted, LVM, RAID, loop; the command\n"
    "    is named)\n"
    " 6  the drive holds the system's root filesystem\n"
    " 7  the drive holds a swap area in use\n"
    " 8  the drive is not removable (--force ejects it)\n"
    " 9  an unmount failed\n"
    "10  the drive could not be powered off\n"
    "11  not root, and udisks2 could not do it\n"
    "12  what uses the drive could not be checked\n"
    "Nothing after the first flush is done once a drive has stopped.\n";

int main(int argc, char** argv)
{
    // A reader that goes away (| head) must not end the run half-way, with
    // a disk half unmounted: the steps go on, and the status says that
    // their lines were lost.
    signal(SIGPIPE, SIG_IGN);
    EjectOptions eject_options;
    const int command_line = eject_command_line(argc, argv, USAGE, &eject_options);
    if (command_line != EJECT_GO_ON) {
        return command_line;
    }
    static EjectRun run;
    eject_run_init(&run, &eject_options);
    const int status = eject_names(&run, argc - options::optind, argv + options::optind, geteuid() == 0);
    return eject_finish(status);
}

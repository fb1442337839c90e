// Ejecting disks, as root through the kernel or as a user through
// udisks2: what a run keeps, the steps, and the messages of both routes.
#ifndef TARNU_APP_EJECT_EJECT_RUN_H
#define TARNU_APP_EJECT_EJECT_RUN_H

#include "app/eject/eject.h"
#include "platform/linux/bus/dbus_client.h"
#include "platform/linux/disk/disk.h"
#include "platform/linux/disk/disk_eject.h"
#include "platform/linux/disk/disk_progress.h"
#include "platform/linux/disk/disk_users.h"
#include "platform/linux/flush/mount_index.h"

// Where the run reads the system: the machine's own files, or a test's.
struct EjectPaths {
    const char* sysfs;    // /sys
    const char* proc;     // /proc
    const char* meminfo;  // /proc/meminfo
    const char* swaps;    // /proc/swaps
    const char* table;    // /proc/self/mountinfo
    const char* bus;      // the system bus's address; null: DBUS_SYSTEM_BUS_ADDRESS or the standard one
    int bus_timeout_ms;   // how long one udisks2 call may take
    int gone_wait_ms;     // how long a powered-off disk may take to leave sysfs
};

constexpr int MAX_DISKS = 16;
// A mount point with every byte escaped, and its NUL.
constexpr size_t SHOWN_SIZE = 4 * MOUNT_POINT_SIZE + 1;

// Everything one run keeps, owned by main and passed to every step: no
// step keeps anything of its own.
struct EjectRun {
    EjectPaths paths;
    EjectOptions options;
    int disk_count;
    Disk disks[MAX_DISKS];
    MountIndex mounts;       // each step that needs one sets it up afresh
    DiskMounts disk_mounts;  // the disk's mounts, as the table showed them last
    DiskMounts now;          // the table read again
    DiskUsers users;
    LoopDevices loops;  // those attached, for what is built on the disk
    DiskClaim claim;
    Disk sibling;       // another disk of the same USB device
    BusConnection bus;  // to udisks2, as a user
    Progress progress;  // the line while a flush waits
    MountTable table;   // the reader of the disk's mount lookups
    char inside[MOUNT_POINT_SIZE];
    char shown[2][SHOWN_SIZE];
};

// The machine's own paths, the options as given.
void eject_run_init(EjectRun* run, const EjectOptions* options);

// Resolves every name first (a name of no drive stops the run with
// nothing touched), then ejects each disk once, as root or through
// udisks2 as 'as_root' says.  The status of the first stop, or EJECT_OK.
int eject_names(EjectRun* run, int count, char** names, bool as_root);

// Each returns EJECT_OK once the disk is safe to remove (or, without the
// power-off, unmounted), or the status of the stop, with its line on
// standard error.
int eject_disk(EjectRun* run, const Disk* disk);
int eject_through_udisks(EjectRun* run, const Disk* disk);

// Tarnu's flush of the disk's device node (as root): every filesystem on
// the disk and on what is built on it, then the devices' own buffers and
// caches.  "Flushed /dev/NAME" and 'again' on success.
int flush_disk(EjectRun* run, const Disk* disk, const char* again);

// After the first flush: the system's root, a swap area, a holder, a disk
// that is not removable (unless forced), programs using it.  EJECT_OK or
// the stop's status, its lines written.
int check_in_the_way(EjectRun* run, const Disk* disk, const char* description);

// The mount table could not be read: what is mounted from the disk, and
// so what uses it, is not known.  Its line, and EJECT_CHECK_FAILED.
int table_failure(EjectRun* run, int error);

// A name from the system, escaped for a message, in the run's buffer 'slot'
// (0 or 1: two may stand in one line).
const char* shown(EjectRun* run, int slot, const char* name);

// A mount point of the disk's, escaped for a message.
const char* shown_mount_point(EjectRun* run, int slot, const DiskMounts* mounts, int index);

// A name, or a mount point of the disk's, quoted for a failure's line as
// coreutils quotes a file name (shown_name.h's quoted_name); quoted_always
// quotes every name.
const char* quoted(EjectRun* run, int slot, const char* name);
const char* quoted_always(EjectRun* run, int slot, const char* name);
const char* quoted_mount_point(EjectRun* run, int slot, const DiskMounts* mounts, int index);

#endif

// Ejecting one disk, as root through the kernel or as a user through
// udisks2, and the messages of both.
#ifndef TARNU_APP_EJECT_DISK_H
#define TARNU_APP_EJECT_DISK_H

#include "app/eject.h"
#include "platform/linux/disk.h"

// Each returns EJECT_OK once the disk is safe to remove, or the status of
// the stop, with its line on standard error.
int eject_disk(const Disk* disk, const EjectOptions* options);
int eject_through_udisks(const Disk* disk, const EjectOptions* options);

// A step done: one line on standard output, written out at once so that a
// log shows how far a run got.
__attribute__((format(printf, 1, 2))) void eject_step(const char* format, ...);

// A stop or a failure: "tarnu-eject: " and one line on standard error.
__attribute__((format(printf, 1, 2))) void eject_error(const char* format, ...);

#endif

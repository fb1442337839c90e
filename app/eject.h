// tarnu-eject's statuses, one for each kind of stop, and its options.
#ifndef TARNU_APP_EJECT_H
#define TARNU_APP_EJECT_H

constexpr int EJECT_OK = 0;
constexpr int EJECT_USAGE = 1;           // a wrong option or no NAME
constexpr int EJECT_NO_DISK = 2;         // a NAME that names no disk
constexpr int EJECT_FLUSH_FAILED = 3;    // a flush reported an error
constexpr int EJECT_BUSY = 4;            // programs use it, or it is still in use after the unmount
constexpr int EJECT_HELD = 5;            // a device is built on it (encrypted, LVM, RAID)
constexpr int EJECT_SYSTEM_ROOT = 6;     // it holds the system's root
constexpr int EJECT_SWAP = 7;            // it holds a swap area in use
constexpr int EJECT_FIXED = 8;           // not a removable drive, and no --force
constexpr int EJECT_UNMOUNT_FAILED = 9;  // an unmount failed for another reason
constexpr int EJECT_POWER_OFF_FAILED = 10;
constexpr int EJECT_NO_UDISKS = 11;  // not root, and udisks2 cannot do it

struct EjectOptions {
    bool force;
    bool power_off;
};

#endif

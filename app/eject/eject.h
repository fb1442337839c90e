// tarnu-eject's statuses, one for each kind of stop, its options, and what
// its Linux and Windows programs share (eject_common.cpp).
#ifndef TARNU_APP_EJECT_EJECT_H
#define TARNU_APP_EJECT_EJECT_H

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
constexpr int EJECT_NO_UDISKS = 11;     // not root, and udisks2 cannot do it
constexpr int EJECT_CHECK_FAILED = 12;  // what uses it could not be read (sysfs, /proc)

struct EjectOptions {
    bool force;
    bool power_off;
    bool removable;  // every removable drive that has a drive letter, no NAME
};

// Not a status: the command line asks for drives to be ejected.
constexpr int EJECT_GO_ON = -1;

// Reads the options into *options.  EJECT_GO_ON with options::optind at
// the first NAME (at argc with --removable), or the status to end with:
// --help (which prints 'usage') and --version, a wrong option, no NAME, or
// a NAME with --removable (a hint on standard error).
int eject_command_line(int argc, char** argv, const char* usage, EjectOptions* options);

// A step done: one line on standard output, written out at once so that a
// log shows how far a run got.
__attribute__((format(printf, 1, 2))) void eject_step(const char* format, ...);

// A stop or a failure: "tarnu-eject: " and one line on standard error.
__attribute__((format(printf, 1, 2))) void eject_error(const char* format, ...);

// Standard output's last bytes: a write that failed turns a success into
// status EJECT_USAGE.
int eject_finish(int status);

#endif

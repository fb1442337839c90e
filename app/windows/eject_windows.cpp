// tarnu-eject.exe: makes a drive safe to pull, as "Safely Remove Hardware"
// does, with each step's result checked: flush the volume, lock and
// dismount it, allow the medium's removal, then eject the device (or the
// medium, where there is no device to eject).
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "app/eject/eject.h"
#include "app/windows/volumes.h"
#include "options/options.h"
#include "platform/win32_storage.h"

// Takes drives out of use and ejects them, either the letters given as operands or those that
// eject_removable finds. Both ways go through eject, which opens the volume, has take_out_of_use
// do the steps in their order, and then closes the handles. The order matters: data is flushed
// before the lock and dismount, the disk's other volumes are taken before the device goes, and the
// handles stay open until the eject has been tried, since the locks end with them. A step that
// fails ends the work on that drive, but the next drive is still tried.
static const char USAGE[] =
    "Usage: tarnu-eject [OPTION]... LETTER...\n"
    "  or:  tarnu-eject [OPTION]... --removable\n"
    "Make each drive safe to remove: flush its volume, lock and dismount it and\n"
    "every other volume of its disk, allow the medium's removal and eject the\n"
    "device, one line for each step.  LETTER is a drive letter and its colon, such\n"
    "as E:.\n"
    "\n"
    "      --force         eject a drive that is not removable\n"
    "      --no-power-off  stop after the dismount; the drive is not safe to remove\n"
    "      --removable     every removable or USB drive that has a letter, in place\n"
    "                      of LETTER: each with its own lines, one status for all\n"
    "      --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  every drive is safe to remove (or, with --no-power-off, dismounted)\n"
    " 1  a wrong option, or no LETTER\n"
    " 2  a LETTER that names no drive that can be opened, or no removable drive\n"
    "    has a letter\n"
    " 3  the flush failed\n"
    " 4  a program has files open on the volume\n"
    " 8  the drive is not removable (--force ejects it)\n"
    " 9  the dismount failed\n"
    "10  the drive could not be ejected\n";

static int take_out_of_use(HANDLE volume, const char* name, const EjectOptions* options, const char* root,
                           OtherVolumes* others)
{
    // Needs the write access that eject opened the volume with. It comes before the check for a
    // removable drive, so a fixed drive is flushed and then refused, but not dismounted.
    if (!FlushFileBuffers(volume)) {
        eject_error("cannot flush %s (error code %8.8lx)", name, static_cast<unsigned long>(GetLastError()));
        return EJECT_FLUSH_FAILED;
    }
    eject_step("Flushed %s.", name);
    char description[300];
    const bool on_usb = describe(volume, description, sizeof description);
    const UINT type = GetDriveTypeA(root);
    // The drive type alone is not enough: a USB hard disk is reported as DRIVE_FIXED and passes
    // through on_usb. An optical drive passes by its type. With --force none of this is asked.
    if (!options->force && !on_usb && type != DRIVE_REMOVABLE && type != DRIVE_CDROM) {
        eject_error("%s is not a removable drive; --force ejects it anyway", name);
        return EJECT_FIXED;
    }
    int status = lock_and_dismount(volume, name);
    if (status != EJECT_OK) {
        return status;
    }
    // Pulling the drive takes every volume of its disk with it.
    STORAGE_DEVICE_NUMBER number;
    memset(&number, 0, sizeof number);
    const bool numbered =
        control(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number);
    char own[MAX_PATH_NAME] = "";
    // The root has to end in a backslash for this call. The name it yields identifies this volume
    // to take_other_volumes, beside the number of the disk whose volumes are to be taken.
    if (numbered && GetVolumeNameForVolumeMountPointA(root, own, sizeof own)) {
        status = take_other_volumes(number.DeviceNumber, own, others);
    }
    if (status != EJECT_OK) {
        return status;
    }
    if (!options->power_off) {
        // The locks end with the handles, and Windows mounts a volume again
        // when a program next uses it: nothing is safe until it is ejected.
        eject_step("%s is dismounted, not ejected; Windows mounts it again when it is next used.", name);
        return EJECT_OK;
    }
    PREVENT_MEDIA_REMOVAL allow;
    allow.PreventMediaRemoval = 0;
    // The zero in PreventMediaRemoval is what makes this request an unlock of the medium; it has
    // to come before either kind of eject below.
    if (!control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow, nullptr, 0)) {
        eject_error("cannot allow the removal of %s (error code %8.8lx)", name,
                    static_cast<unsigned long>(GetLastError()));
        return EJECT_POWER_OFF_FAILED;
    }
    char veto[300] = "";
    // Starts as "not found" so that a volume without a device number goes to the medium's eject
    // below, the same way as a disk for which request_disk_eject finds no device or no parent.
    DWORD refused = ERROR_NOT_FOUND;
    if (numbered) {
        refused = request_disk_eject(number.DeviceNumber, veto, sizeof veto);
    }
    if (refused == ERROR_NOT_FOUND) {
        // No device to eject (a card reader built in, an optical drive):
        // the medium is ejected instead.
        if (!control(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0)) {
            eject_error("cannot eject %s (error code %8.8lx)", name,
                        static_cast<unsigned long>(GetLastError()));
            return EJECT_POWER_OFF_FAILED;
        }
        eject_step("Ejected the medium of %s.", name);
    } else if (refused != 0) {
        // The veto text can be empty, and the colon is then left out with it.
        eject_error("Windows refused to eject %s (configuration manager code %lu%s%s)", name,
                    static_cast<unsigned long>(refused), veto[0] != '\0' ? ": " : "", veto);
        return EJECT_POWER_OFF_FAILED;
    } else {
        eject_step("Ejected %s.", name);
    }
    eject_step("It is safe to remove %s%s%s%s.", name, description[0] != '\0' ? " (" : "", description,
               description[0] != '\0' ? ")" : "");
    return EJECT_OK;
}

static bool is_drive_name(const char* name)
{
    // The tests run from left to right and stop at the first that fails, so an empty name or a
    // lone "E" is not read past its NUL. "E:\" fails at the third character.
    const char letter = name[0];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':' &&
           name[2] == '\0';
}

static int eject(const char* name, const EjectOptions* options)
{
    if (!is_drive_name(name)) {
        eject_error("'%s' is not a drive letter such as E:", name);
        return EJECT_NO_DISK;
    }
    const char device[] = {'\\', '\\', '.', '\\', name[0], ':', '\0'};
    const char root[] = {name[0], ':', '\\', '\0'};
    HANDLE volume = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        eject_error("cannot open %s (error code %8.8lx)", name, static_cast<unsigned long>(GetLastError()));
        return EJECT_NO_DISK;
    }
    // Static, so it outlives the call and would still hold the last drive's count; it is set to 0
    // for each drive.
    static OtherVolumes others;
    others.count = 0;
    const int status = take_out_of_use(volume, name, options, root, &others);
    // Runs after success and failure alike. The handles of the other volumes were kept open until
    // here to hold their locks through the eject; the count goes down with each one closed.
    while (others.count > 0) {
        CloseHandle(others.handles[--others.count]);
    }
    CloseHandle(volume);
    return status;
}

// --removable: every letter whose drive the eject takes without --force (a
// removable drive, or one on USB), one letter for each disk, in the order
// of the letters.  A drive without its medium cannot be opened and holds
// nothing.
static int eject_removable(const EjectOptions* options)
{
    char letters[26][3];
    DWORD disks[26];
    int count = 0;
    // Bit 0 stands for A:, so E: is bit 4.
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        const char device[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
        if ((drives & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        const UINT type = GetDriveTypeA(root);
        // Optical drives are left out here, although one named as an operand is accepted.
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) {
            continue;
        }
        // Asked, not opened for reading or writing: no access is needed.
        HANDLE volume =
            CreateFileA(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
            continue;
        }
        char description[300];
        const bool on_usb = describe(volume, description, sizeof description);
        STORAGE_DEVICE_NUMBER number;
        memset(&number, 0, sizeof number);
        const bool numbered =
            control(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number);
        // This handle served the questions alone; eject opens the volume again with the access it
        // needs.
        CloseHandle(volume);
        // The same test as in take_out_of_use. It has to wait until the volume was open, because a
        // DRIVE_FIXED letter can only be told to be on USB by asking the device.
        if (type != DRIVE_REMOVABLE && !on_usb) {
            continue;
        }
        bool again = false;
        // Ejecting one letter takes the other volumes of its disk too. With E: and F: both on disk
        // 2, E: is kept and F: is passed over, since a second eject would find the disk gone. A
        // drive without a number is compared with none and is kept.
        for (int i = 0; i < count && numbered; ++i) {
            again = again || disks[i] == number.DeviceNumber;
        }
        if (again) {
            continue;
        }
        letters[count][0] = letter;
        letters[count][1] = ':';
        letters[count][2] = '\0';
        // The all-ones value fills the place of a missing number, so that disks and letters keep
        // the same index.
        disks[count++] = numbered ? number.DeviceNumber : ~DWORD{0};
    }
    if (count == 0) {
        eject_error("no removable drive has a drive letter");
        return EJECT_NO_DISK;
    }
    int status = EJECT_OK;
    for (int i = 0; i < count; ++i) {
        // Ejecting starts once the list is complete, so no drive disappears while the letters are
        // still being gathered.
        const int result = eject(letters[i], options);
        // The first failure is kept and later results do not replace it: 0, 4, 3 ends as 4.
        status = status != EJECT_OK ? status : result;
    }
    return status;
}

int main(int argc, char** argv)
{
    // Keeps Windows from opening a dialog box, and waiting for an answer, when a drive has no
    // medium; the failed call returns its error instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EjectOptions eject_options;
    const int command_line = eject_command_line(argc, argv, USAGE, &eject_options);
    if (command_line != EJECT_GO_ON) {
        return command_line;
    }
    if (eject_options.removable) {
        return eject_finish(eject_removable(&eject_options));
    }
    int status = EJECT_OK;
    // Operands start at optind, after the options. They are handled in the order given, and a bad
    // one does not stop those after it.
    for (int i = options::optind; i < argc; ++i) {
        const int result = eject(argv[i], &eject_options);
        status = status != EJECT_OK ? status : result;
    }
    return eject_finish(status);
}

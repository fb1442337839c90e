// tarnu-eject.exe: makes a drive safe to pull, as "Safely Remove Hardware"
// does, with each step's result checked: flush the volume, lock and
// dismount it, allow the medium's removal, then eject the device (or the
// medium, where there is no device to eject).
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "app/eject/eject.h"
#include "options/options.h"
#include "platform/win32_storage.h"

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

// A volume's name, \\?\Volume{GUID}\, and the longest path this
// program shows.
constexpr DWORD MAX_PATH_NAME = 264;

// A lock is refused while anything has a file open; Explorer lets go of a
// volume it shows within a moment, so the lock is tried again for a while.
constexpr int LOCK_TRIES = 20;
constexpr DWORD LOCK_PAUSE_MS = 250;

static bool control(HANDLE volume, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size)
{
    DWORD returned = 0;
    return DeviceIoControl(volume, code, in, in_size, out, out_size, &returned, nullptr) != 0;
}

// A string of the device descriptor, its padding taken off.
static void descriptor_text(const unsigned char* descriptor, DWORD size, DWORD offset, char* text,
                            size_t text_size)
{
    text[0] = '\0';
    if (offset == 0 || offset >= size) {
        return;
    }
    const char* start = reinterpret_cast<const char*>(descriptor + offset);
    const size_t length = strnlen(start, size - offset);
    snprintf(text, text_size, "%.*s", static_cast<int>(length), start);
    size_t end = strlen(text);
    while (end > 0 && text[end - 1] == ' ') {
        text[--end] = '\0';
    }
    size_t first = 0;
    while (text[first] == ' ') {
        ++first;
    }
    memmove(text, text + first, end - first + 1);
}

// What the device says it is, and whether it is on USB.
static bool describe(HANDLE volume, char* text, size_t size)
{
    STORAGE_PROPERTY_QUERY query;
    memset(&query, 0, sizeof query);
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    static unsigned char buffer[1024];
    memset(buffer, 0, sizeof buffer);
    text[0] = '\0';
    if (!control(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer)) {
        return false;
    }
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    memcpy(&descriptor, buffer, sizeof descriptor);
    const DWORD filled = descriptor.Size < sizeof buffer ? descriptor.Size : sizeof buffer;
    char vendor[128];
    char product[128];
    descriptor_text(buffer, filled, descriptor.VendorIdOffset, vendor, sizeof vendor);
    descriptor_text(buffer, filled, descriptor.ProductIdOffset, product, sizeof product);
    snprintf(text, size, "%s%s%s", vendor, vendor[0] != '\0' && product[0] != '\0' ? " " : "", product);
    return descriptor.BusType == BusTypeUsb;
}

// Locks a volume, tried again for a while as long as something has a file
// open on it, and dismounts it: the same for the named volume and for the
// other volumes of its disk.
static int lock_and_dismount(HANDLE volume, const char* name)
{
    bool locked = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < LOCK_TRIES && !locked; ++attempt) {
        if (attempt > 0) {
            Sleep(LOCK_PAUSE_MS);
        }
        locked = control(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0);
        error = locked ? 0 : GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
    }
    if (!locked && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)) {
        eject_error(
            "%s is in use (error code %8.8lx); close the programs and windows that use it and run "
            "tarnu-eject again",
            name, static_cast<unsigned long>(error));
        return EJECT_BUSY;
    }
    if (!locked) {
        eject_error("cannot lock %s (error code %8.8lx)", name, static_cast<unsigned long>(error));
        return EJECT_UNMOUNT_FAILED;
    }
    if (!control(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0)) {
        eject_error("cannot dismount %s (error code %8.8lx)", name,
                    static_cast<unsigned long>(GetLastError()));
        return EJECT_UNMOUNT_FAILED;
    }
    eject_step("Dismounted %s.", name);
    return EJECT_OK;
}

// The other volumes of the disk, each held locked by its open handle until
// the disk is ejected: a lock ends with its handle, and the volume may then
// be mounted again.
constexpr int MAX_OTHER_VOLUMES = 32;
struct OtherVolumes {
    int count;
    HANDLE handles[MAX_OTHER_VOLUMES];
};

// Whether the volume open as 'volume' has an extent on disk 'disk_number'.
static bool on_disk(HANDLE volume, DWORD disk_number)
{
    static unsigned char buffer[sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT)];
    if (!control(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer)) {
        return false;  // no disk's (a network or virtual volume's)
    }
    // The count, then the extents; at most as many as the buffer holds.
    DWORD count = 0;
    memcpy(&count, buffer + offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents), sizeof count);
    for (DWORD i = 0; i < count && i < 32; ++i) {
        DISK_EXTENT extent;
        memcpy(&extent, buffer + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof extent, sizeof extent);
        if (extent.DiskNumber == disk_number) {
            return true;
        }
    }
    return false;
}

// A volume for a message: its first drive letter or folder, else its name.
static void volume_shown(const char* guid, char* text, size_t size)
{
    static char paths[1024];
    DWORD length = 0;
    if (GetVolumePathNamesForVolumeNameA(guid, paths, sizeof paths, &length) && paths[0] != '\0') {
        snprintf(text, size, "%.*s", static_cast<int>(size - 1), paths);
    } else {
        snprintf(text, size, "%s", guid);
    }
}

// Flushes, locks and dismounts every volume of disk 'disk_number' but the
// named one ('own', its volume name), keeping each handle in 'others'.
static int take_other_volumes(DWORD disk_number, const char* own, OtherVolumes* others)
{
    char guid[MAX_PATH_NAME];
    HANDLE search = FindFirstVolumeA(guid, sizeof guid);
    if (search == INVALID_HANDLE_VALUE) {
        eject_error("cannot list the volumes (error code %8.8lx)",
                    static_cast<unsigned long>(GetLastError()));
        return EJECT_UNMOUNT_FAILED;
    }
    int status = EJECT_OK;
    do {
        if (strcmp(guid, own) == 0) {
            continue;
        }
        // A volume is opened by its name without the final backslash.
        char device[MAX_PATH_NAME];
        snprintf(device, sizeof device, "%s", guid);
        const size_t length = strlen(device);
        if (length > 0 && device[length - 1] == '\\') {
            device[length - 1] = '\0';
        }
        HANDLE volume = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
            continue;  // one that cannot be opened (a drive without its medium) holds no data
        }
        if (!on_disk(volume, disk_number)) {
            CloseHandle(volume);
            continue;
        }
        char shown[MAX_PATH_NAME];
        volume_shown(guid, shown, sizeof shown);
        if (others->count == MAX_OTHER_VOLUMES) {
            CloseHandle(volume);
            eject_error("more than %d other volumes on the disk", MAX_OTHER_VOLUMES);
            status = EJECT_UNMOUNT_FAILED;
            break;
        }
        others->handles[others->count++] = volume;
        if (!FlushFileBuffers(volume)) {
            eject_error("cannot flush %s (error code %8.8lx)", shown,
                        static_cast<unsigned long>(GetLastError()));
            status = EJECT_FLUSH_FAILED;
            break;
        }
        eject_step("Flushed %s, on the same disk.", shown);
        status = lock_and_dismount(volume, shown);
    } while (status == EJECT_OK && FindNextVolumeA(search, guid, sizeof guid));
    FindVolumeClose(search);
    return status;
}

static int take_out_of_use(HANDLE volume, const char* name, const EjectOptions* options, const char* root,
                           OtherVolumes* others)
{
    if (!FlushFileBuffers(volume)) {
        eject_error("cannot flush %s (error code %8.8lx)", name, static_cast<unsigned long>(GetLastError()));
        return EJECT_FLUSH_FAILED;
    }
    eject_step("Flushed %s.", name);
    char description[300];
    const bool on_usb = describe(volume, description, sizeof description);
    const UINT type = GetDriveTypeA(root);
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
    if (!control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow, nullptr, 0)) {
        eject_error("cannot allow the removal of %s (error code %8.8lx)", name,
                    static_cast<unsigned long>(GetLastError()));
        return EJECT_POWER_OFF_FAILED;
    }
    char veto[300] = "";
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
    static OtherVolumes others;
    others.count = 0;
    const int status = take_out_of_use(volume, name, options, root, &others);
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
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        const char device[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
        if ((drives & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        const UINT type = GetDriveTypeA(root);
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
        CloseHandle(volume);
        if (type != DRIVE_REMOVABLE && !on_usb) {
            continue;
        }
        bool again = false;
        for (int i = 0; i < count && numbered; ++i) {
            again = again || disks[i] == number.DeviceNumber;
        }
        if (again) {
            continue;
        }
        letters[count][0] = letter;
        letters[count][1] = ':';
        letters[count][2] = '\0';
        disks[count++] = numbered ? number.DeviceNumber : ~DWORD{0};
    }
    if (count == 0) {
        eject_error("no removable drive has a drive letter");
        return EJECT_NO_DISK;
    }
    int status = EJECT_OK;
    for (int i = 0; i < count; ++i) {
        const int result = eject(letters[i], options);
        status = status != EJECT_OK ? status : result;
    }
    return status;
}

int main(int argc, char** argv)
{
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
    for (int i = options::optind; i < argc; ++i) {
        const int result = eject(argv[i], &eject_options);
        status = status != EJECT_OK ? status : result;
    }
    return eject_finish(status);
}

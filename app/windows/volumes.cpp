// The volumes of a disk as tarnu-eject.exe takes them out of use: what the
// device says it is, the lock and dismount of a volume, and the other
// volumes of its disk.
#include "app/windows/volumes.h"

#include <stdio.h>
#include <string.h>

#include "app/eject/eject.h"

// A lock is refused while anything has a file open; Explorer lets go of a
// volume it shows within a moment, so the lock is tried again for a while.
constexpr int LOCK_TRIES = 20;
constexpr DWORD LOCK_PAUSE_MS = 250;

bool control(HANDLE volume, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size)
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
bool describe(HANDLE volume, char* text, size_t size)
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
int lock_and_dismount(HANDLE volume, const char* name)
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
int take_other_volumes(DWORD disk_number, const char* own, OtherVolumes* others)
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

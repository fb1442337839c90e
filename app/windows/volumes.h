// What tarnu-eject.exe does to the volumes of a disk (volumes.cpp).
#ifndef TARNU_APP_WINDOWS_VOLUMES_H
#define TARNU_APP_WINDOWS_VOLUMES_H

#include <stddef.h>

#include "platform/win32_storage.h"

// A volume's name, \\?\Volume{GUID}\, and the longest path this
// program shows.
constexpr DWORD MAX_PATH_NAME = 264;

// The other volumes of the disk, each held locked by its open handle until
// the disk is ejected: a lock ends with its handle, and the volume may then
// be mounted again.
constexpr int MAX_OTHER_VOLUMES = 32;
struct OtherVolumes {
    int count;
    HANDLE handles[MAX_OTHER_VOLUMES];
};

// DeviceIoControl with no overlapped I/O: whether it worked.
bool control(HANDLE volume, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size);

// What the device of 'volume' says it is ("VENDOR PRODUCT"), and whether it
// is on USB.
bool describe(HANDLE volume, char* text, size_t size);

// Locks a volume, tried again for a while as long as something has a file
// open on it, and dismounts it.  EJECT_OK or the stop's status, its line
// written.
int lock_and_dismount(HANDLE volume, const char* name);

// Flushes, locks and dismounts every volume of disk 'disk_number' but the
// named one ('own', its volume name), keeping each handle in 'others'.
int take_other_volumes(DWORD disk_number, const char* own, OtherVolumes* others);

#endif

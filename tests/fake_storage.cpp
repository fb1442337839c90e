// A scripted Windows for the test build of tarnu-eject.exe: it logs each
// call, one line each, to the file named by TARNU_FAKE_LOG, and answers
// from the environment:
//   TARNU_FAKE_FAIL        "CALL=code|CALL=code": these calls fail with the
//                          code, every time (CALL is a function's name or an
//                          I/O control's, such as FSCTL_LOCK_VOLUME, or one
//                          on one handle only: FSCTL_LOCK_VOLUME@9)
//   TARNU_FAKE_DRIVES      the mask GetLogicalDrives returns (default E: alone)
//   TARNU_FAKE_DRIVE_TYPE  what GetDriveTypeA returns (default 2, removable),
//                          or "C=3,E=2": by the root's letter
//   TARNU_FAKE_BUS         "usb" for a device on USB
//   TARNU_FAKE_EJECT       what request_disk_eject returns (default 0), and
//   TARNU_FAKE_VETO        what it names as the veto
//   TARNU_FAKE_VOLUMES     "NAME=DISK=PATH|...": the volumes, each with its
//                          disk number and mount point (default E:\ alone,
//                          on disk 3); the one opened as \\.\E: is handle 7,
//                          the others 8 on, in this order

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_log.h"
#include "platform/win32_storage.h"

// Answers the program's Windows calls from the environment and logs most of them, so a test can
// script a run and read back its order. A call usually logs itself first, then asks fails whether
// it should fail, and only then gives its normal answer; a failed call therefore still appears in
// the log. The volume table is read once, on first need, and is shared by opening, searching and
// the disk extents. last_error is set by failures and is not cleared by later successes, so it
// means something only right after a call that failed.
static DWORD last_error = 0;

// The array sizes go with the widths in read_volumes' format, 63 and 15 characters plus the
// terminator; change them together.
struct FakeVolume {
    char name[64];
    DWORD disk;
    char path[16];
};
static FakeVolume volumes[8];
// -1 means that the script has not been read yet, which is different from 0, a script with no
// volumes.
static int volume_count = -1;

// Fills the table on the first call and returns at once on later ones, so each function that needs
// the volumes can simply call it first.
static void read_volumes()
{
    if (volume_count >= 0) {
        return;
    }
    const char* script = std::getenv("TARNU_FAKE_VOLUMES");
    if (script == nullptr) {
        script = "\\\\?\\Volume{e}\\=3=E:\\";
    }
    volume_count = 0;
    while (*script != '\0' && volume_count < 8) {
        FakeVolume* volume = &volumes[volume_count++];
        unsigned disk = 0;
        int used = 0;
        if (std::sscanf(script, "%63[^=]=%u=%15[^|]%n", volume->name, &disk, volume->path, &used) != 3) {
            break;
        }
        volume->disk = disk;
        script += used;
        if (*script == '|') {
            ++script;
        }
    }
}

// The volume behind a handle: 7 is the one opened by its letter.
static const FakeVolume* volume_of(HANDLE handle)
{
    read_volumes();
    const int number = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    // Handle 7 has no index in the table, so its volume is found by the path E:\, wherever that
    // stands in the script.
    if (number == 7) {
        for (int i = 0; i < volume_count; ++i) {
            if (std::strcmp(volumes[i].path, "E:\\") == 0) {
                return &volumes[i];
            }
        }
        return nullptr;
    }
    // The reverse of CreateFileA's 8 + i: handle 9 is volumes[1]. Numbers outside the table give
    // null.
    return number >= 8 && number - 8 < volume_count ? &volumes[number - 8] : nullptr;
}

// The scripted failure of 'call', or 0; the reason is kept for GetLastError.
static bool fails(const char* call)
{
    const char* script = std::getenv("TARNU_FAKE_FAIL");
    const size_t length = std::strlen(call);
    while (script != nullptr && *script != '\0') {
        const char* end = std::strchr(script, '|');
        if (end == nullptr) {
            end = script + std::strlen(script);
        }
        // The "=" has to follow the name directly. Asking for FSCTL_LOCK_VOLUME thus does not
        // match an entry FSCTL_LOCK_VOLUME@9=32, which applies only when the name with its handle
        // is asked for.
        if (std::strncmp(script, call, length) == 0 && script[length] == '=') {
            // Base 0 accepts both 87 and 0x45d, and the number ends by itself at the next "|".
            last_error = static_cast<DWORD>(std::strtoul(script + length + 1, nullptr, 0));
            return true;
        }
        script = *end == '|' ? end + 1 : end;
    }
    return false;
}

UINT SetErrorMode(UINT mode)
{
    log_call("SetErrorMode %#x\n", mode);
    return 0;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD creation, DWORD flags, HANDLE)
{
    log_call("CreateFileA %s %#" PRIx32 " %" PRIu32 " %" PRIu32 " %#" PRIx32 "\n", file_name, desired_access,
             share_mode, creation, flags);
    if (fails("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    read_volumes();
    for (int i = 0; i < volume_count; ++i) {
        // Compares only as many characters as the caller gave, so \\?\Volume{f} without its final
        // backslash finds the stored \\?\Volume{f}\. A name such as \\.\E: matches no volume name
        // and falls through to handle 7.
        if (std::strncmp(file_name, volumes[i].name, std::strlen(file_name)) == 0) {
            return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(8 + i));
        }
    }
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(7));
}

BOOL FlushFileBuffers(HANDLE file)
{
    log_call("FlushFileBuffers %d\n", static_cast<int>(reinterpret_cast<std::intptr_t>(file)));
    return fails("FlushFileBuffers") ? 0 : 1;
}

DWORD GetLastError()
{
    // Not logged, so the expected logs do not depend on how often the program asks for the error.
    return last_error;
}

DWORD GetLogicalDrives()
{
    log_call("GetLogicalDrives\n");
    const char* mask = std::getenv("TARNU_FAKE_DRIVES");
    // The default is bit 4, 0x10, which is E: alone.
    return mask != nullptr ? static_cast<DWORD>(std::strtoul(mask, nullptr, 0)) : 1u << ('E' - 'A');
}

UINT GetDriveTypeA(LPCSTR root)
{
    log_call("GetDriveTypeA %s\n", root);
    const char* type = std::getenv("TARNU_FAKE_DRIVE_TYPE");
    if (type == nullptr) {
        return DRIVE_REMOVABLE;
    }
    if (std::strchr(type, '=') == nullptr) {
        return static_cast<UINT>(std::strtoul(type, nullptr, 0));
    }
    // With "C=3,E=2" and the root E:\, the first pass sees C, strchr then stops at the comma, and
    // the next line steps over it to E, giving 2. A letter that is not listed counts as removable.
    for (const char* at = type; at != nullptr && *at != '\0'; at = std::strchr(at, ',')) {
        at += *at == ',' ? 1 : 0;
        if (at[0] == root[0] && at[1] == '=') {
            return static_cast<UINT>(std::strtoul(at + 2, nullptr, 0));
        }
    }
    return DRIVE_REMOVABLE;
}

// These names serve both the log and TARNU_FAKE_FAIL, so a control added to the program needs a
// case here to be told apart from other unknown ones.
static const char* control_name(DWORD code)
{
    switch (code) {
        case FSCTL_LOCK_VOLUME:
            return "FSCTL_LOCK_VOLUME";
        case FSCTL_DISMOUNT_VOLUME:
            return "FSCTL_DISMOUNT_VOLUME";
        case IOCTL_STORAGE_MEDIA_REMOVAL:
            return "IOCTL_STORAGE_MEDIA_REMOVAL";
        case IOCTL_STORAGE_EJECT_MEDIA:
            return "IOCTL_STORAGE_EJECT_MEDIA";
        case IOCTL_STORAGE_GET_DEVICE_NUMBER:
            return "IOCTL_STORAGE_GET_DEVICE_NUMBER";
        case IOCTL_STORAGE_QUERY_PROPERTY:
            return "IOCTL_STORAGE_QUERY_PROPERTY";
        case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
            return "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS";
        default:
            return "unknown";
    }
}

// A device descriptor as a USB stick gives it: vendor and product padded.
static void fill_descriptor(LPVOID out, DWORD size)
{
    static const char vendor[] = "SanDisk ";
    static const char product[] = "Cruzer Blade    ";
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    // The strings follow the structure directly, terminators included: the vendor takes 9 bytes,
    // so the product starts at vendor_at + 9, and its 17 bytes bring Size to vendor_at + 26.
    const DWORD vendor_at = sizeof descriptor;
    const DWORD product_at = vendor_at + sizeof vendor;
    descriptor.Size = product_at + sizeof product;
    descriptor.VendorIdOffset = vendor_at;
    descriptor.ProductIdOffset = product_at;
    const char* bus = std::getenv("TARNU_FAKE_BUS");
    descriptor.BusType = bus != nullptr && std::strcmp(bus, "usb") == 0 ? BusTypeUsb : BusTypeUnknown;
    auto* bytes = static_cast<unsigned char*>(out);
    // All or nothing: a buffer shorter than Size is left untouched.
    if (size >= descriptor.Size) {
        std::memcpy(bytes, &descriptor, sizeof descriptor);
        std::memcpy(bytes + vendor_at, vendor, sizeof vendor);
        std::memcpy(bytes + product_at, product, sizeof product);
    }
}

// Controls without a branch below, such as lock and dismount, simply succeed. On success returned
// is written for each control, so it must point to a DWORD, and it is set to 0 whatever was stored
// in out.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPOVERLAPPED)
{
    const char* name = control_name(code);
    if (code == IOCTL_STORAGE_MEDIA_REMOVAL && in != nullptr && in_size == sizeof(PREVENT_MEDIA_REMOVAL)) {
        log_call("DeviceIoControl %d %s prevent=%d\n",
                 static_cast<int>(reinterpret_cast<std::intptr_t>(device)), name,
                 static_cast<PREVENT_MEDIA_REMOVAL*>(in)->PreventMediaRemoval);
    } else {
        log_call("DeviceIoControl %d %s\n", static_cast<int>(reinterpret_cast<std::intptr_t>(device)), name);
    }
    char on_handle[64];
    std::snprintf(on_handle, sizeof on_handle, "%s@%d", name,
                  static_cast<int>(reinterpret_cast<std::intptr_t>(device)));
    // The name with its handle is tried first, so its code wins when the script holds both forms.
    if (fails(on_handle) || fails(name)) {
        return 0;
    }
    if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
        fill_descriptor(out, out_size);
    } else if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER && out_size >= sizeof(STORAGE_DEVICE_NUMBER)) {
        // The disk number is 3 whatever the handle, so all drive letters appear to be on one disk.
        // Volumes on different disks are told apart only by their extents below.
        STORAGE_DEVICE_NUMBER number = {7, 3, 1};
        std::memcpy(out, &number, sizeof number);
    } else if (code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS && out_size >= sizeof(VOLUME_DISK_EXTENTS)) {
        const FakeVolume* volume = volume_of(device);
        VOLUME_DISK_EXTENTS extents;
        std::memset(&extents, 0, sizeof extents);
        extents.NumberOfDiskExtents = 1;
        // A handle with no volume behind it gets 99, so that it is not taken for part of disk 3.
        extents.Extents[0].DiskNumber = volume != nullptr ? volume->disk : 99;
        std::memcpy(out, &extents, sizeof extents);
    }
    *returned = 0;
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    log_call("CloseHandle %d\n", static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
    return 1;
}

void Sleep(DWORD milliseconds)
{
    // Returns without waiting, so a test of the repeated lock attempts does not spend the seconds
    // they would take.
    log_call("Sleep %" PRIu32 "\n", milliseconds);
}

// Its result comes from TARNU_FAKE_EJECT and not from TARNU_FAKE_FAIL. 1168 stands for a disk with
// no device to eject, other values above 0 for a refusal. veto is always written, and is empty
// when none is scripted.
DWORD request_disk_eject(DWORD disk_number, char* veto, size_t size)
{
    log_call("request_disk_eject %" PRIu32 "\n", disk_number);
    const char* result = std::getenv("TARNU_FAKE_EJECT");
    const char* vetoed = std::getenv("TARNU_FAKE_VETO");
    std::snprintf(veto, size, "%s", vetoed != nullptr ? vetoed : "");
    return result != nullptr ? static_cast<DWORD>(std::strtoul(result, nullptr, 0)) : 0;
}

// The one position shared by all searches, whose handles are ignored, so only one search can run
// at a time.
static int search_at = 0;

static BOOL next_volume(LPSTR name, DWORD size)
{
    read_volumes();
    if (search_at >= volume_count) {
        // This code is how a caller tells the end of the list from a real failure.
        last_error = ERROR_NO_MORE_FILES;
        return 0;
    }
    std::snprintf(name, size, "%s", volumes[search_at++].name);
    return 1;
}

HANDLE FindFirstVolumeA(LPSTR name, DWORD size)
{
    log_call("FindFirstVolumeA\n");
    if (fails("FindFirstVolumeA")) {
        return INVALID_HANDLE_VALUE;
    }
    // Starts over on each search, so that a second drive in the same run sees the whole list
    // again.
    search_at = 0;
    // 40 lies outside the volume handles, which end at 15 with eight volumes. With no volumes the
    // search fails at once with ERROR_NO_MORE_FILES.
    return next_volume(name, size) ? reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(40))
                                   : INVALID_HANDLE_VALUE;
}

BOOL FindNextVolumeA(HANDLE, LPSTR name, DWORD size)
{
    log_call("FindNextVolumeA\n");
    return next_volume(name, size);
}

BOOL FindVolumeClose(HANDLE)
{
    log_call("FindVolumeClose\n");
    return 1;
}

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mount_point, LPSTR name, DWORD size)
{
    log_call("GetVolumeNameForVolumeMountPointA %s\n", mount_point);
    read_volumes();
    for (int i = 0; i < volume_count; ++i) {
        if (std::strcmp(volumes[i].path, mount_point) == 0) {
            std::snprintf(name, size, "%s", volumes[i].name);
            return 1;
        }
    }
    last_error = ERROR_NOT_FOUND;
    return 0;
}

BOOL GetVolumePathNamesForVolumeNameA(LPCSTR name, LPSTR paths, DWORD size, PDWORD length)
{
    read_volumes();
    for (int i = 0; i < volume_count; ++i) {
        if (std::strcmp(volumes[i].name, name) == 0 && size > std::strlen(volumes[i].path) + 1) {
            std::snprintf(paths, size, "%s", volumes[i].path);
            paths[std::strlen(volumes[i].path) + 1] = '\0';  // the list's end
            *length = static_cast<DWORD>(std::strlen(volumes[i].path) + 2);
            return 1;
        }
    }
    paths[0] = '\0';
    *length = 0;
    return 0;
}

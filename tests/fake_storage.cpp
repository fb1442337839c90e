// A scripted Windows for the test build of tarnu-eject.exe: it logs each
// call, one line each, to the file named by TARNU_FAKE_LOG, and answers
// from the environment:
//   TARNU_FAKE_FAIL        "CALL=code|CALL=code": these calls fail with the
//                          code, every time (CALL is a function's name or an
//                          I/O control's, such as FSCTL_LOCK_VOLUME)
//   TARNU_FAKE_DRIVE_TYPE  what GetDriveTypeA returns (default 2, removable)
//   TARNU_FAKE_BUS         "usb" for a device on USB
//   TARNU_FAKE_EJECT       what request_disk_eject returns (default 0), and
//   TARNU_FAKE_VETO        what it names as the veto

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_log.h"
#include "platform/win32_storage.h"

// Set by fails alone. A call that succeeds leaves it as it is, so it has a meaning only right
// after a scripted failure.
static DWORD last_error = 0;

// The scripted failure of 'call', or 0; the reason is kept for GetLastError.
static bool fails(const char* call)
{
    const char* script = std::getenv("TARNU_FAKE_FAIL");
    const size_t length = std::strlen(call);
    // Walks the entries between '|' from the start at every call and keeps no position, which is
    // why the same call fails each time it is made: FSCTL_LOCK_VOLUME=5 fails all 20 attempts of a
    // retried lock.
    while (script != nullptr && *script != '\0') {
        const char* end = std::strchr(script, '|');
        if (end == nullptr) {
            end = script + std::strlen(script);
        }
        // The '=' right after the name keeps a name from matching a longer one that begins with
        // it. strncmp has matched length characters by then, so script[length] is at the furthest
        // the closing NUL.
        if (std::strncmp(script, call, length) == 0 && script[length] == '=') {
            // Base 0 takes 87 as well as 0x45d, and the number ends by itself at the next '|'.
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
    // A fixed handle, neither null nor INVALID_HANDLE_VALUE, that the tests can expect by its
    // number in the later calls.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(7));
}

BOOL FlushFileBuffers(HANDLE file)
{
    log_call("FlushFileBuffers %d\n", static_cast<int>(reinterpret_cast<std::intptr_t>(file)));
    return fails("FlushFileBuffers") ? 0 : 1;
}

DWORD GetLastError()
{
    return last_error;
}

UINT GetDriveTypeA(LPCSTR root)
{
    log_call("GetDriveTypeA %s\n", root);
    const char* type = std::getenv("TARNU_FAKE_DRIVE_TYPE");
    return type != nullptr ? static_cast<UINT>(std::strtoul(type, nullptr, 0)) : DRIVE_REMOVABLE;
}

// The names serve twice: as text in the log and as the key that fails looks up in TARNU_FAKE_FAIL.
// Another control code needs a case here, or it is logged as unknown.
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
    // The two strings follow the struct, each with its NUL, and the offsets count from the start
    // of the descriptor. With a struct of 40 bytes the vendor is at 40, the product 9 bytes on at
    // 49, and Size is 49 + 17 = 66.
    const DWORD vendor_at = sizeof descriptor;
    const DWORD product_at = vendor_at + sizeof vendor;
    descriptor.Size = product_at + sizeof product;
    descriptor.VendorIdOffset = vendor_at;
    descriptor.ProductIdOffset = product_at;
    const char* bus = std::getenv("TARNU_FAKE_BUS");
    descriptor.BusType = bus != nullptr && std::strcmp(bus, "usb") == 0 ? BusTypeUsb : BusTypeUnknown;
    auto* bytes = static_cast<unsigned char*>(out);
    // All or nothing: a buffer that cannot take the struct and both strings is left untouched.
    if (size >= descriptor.Size) {
        std::memcpy(bytes, &descriptor, sizeof descriptor);
        std::memcpy(bytes + vendor_at, vendor, sizeof vendor);
        std::memcpy(bytes + product_at, product, sizeof product);
    }
}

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
    // Asked only after logging, so a call that is scripted to fail still appears in the log.
    if (fails(name)) {
        return 0;
    }
    if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
        fill_descriptor(out, out_size);
    } else if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER && out_size >= sizeof(STORAGE_DEVICE_NUMBER)) {
        STORAGE_DEVICE_NUMBER number = {7, 3, 1};
        std::memcpy(out, &number, sizeof number);
    }
    *returned = 0;
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    log_call("CloseHandle %d\n", static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
    return 1;
}

// Returns at once, so the retried lock costs the test no time.
void Sleep(DWORD milliseconds)
{
    log_call("Sleep %" PRIu32 "\n", milliseconds);
}

// The veto text is filled in whatever the result, empty when none is scripted. The result picks
// the program's path: after 1168 the tests expect it to eject the medium instead, after 23 to give
// up.
DWORD request_disk_eject(DWORD disk_number, char* veto, size_t size)
{
    log_call("request_disk_eject %" PRIu32 "\n", disk_number);
    const char* result = std::getenv("TARNU_FAKE_EJECT");
    const char* vetoed = std::getenv("TARNU_FAKE_VETO");
    std::snprintf(veto, size, "%s", vetoed != nullptr ? vetoed : "");
    return result != nullptr ? static_cast<DWORD>(std::strtoul(result, nullptr, 0)) : 0;
}

// The Win32 calls with which tarnu-eject.exe takes a volume out of use and
// ejects its device.  On Windows they are the real ones; elsewhere this
// header declares the same names, types and constants for the test build
// that runs the program against a scripted Windows (tests/fake_storage.cpp).
#ifndef TARNU_PLATFORM_WIN32_STORAGE_H
#define TARNU_PLATFORM_WIN32_STORAGE_H

#include <stddef.h>

#include "platform/kernel32.h"

#ifdef _WIN32

#include <winioctl.h>

#else

typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef struct Overlapped* LPOVERLAPPED;  // never dereferenced
typedef unsigned char BOOLEAN;
typedef unsigned char UCHAR;

constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018u;
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020u;
constexpr DWORD IOCTL_STORAGE_MEDIA_REMOVAL = 0x002d4804u;
constexpr DWORD IOCTL_STORAGE_EJECT_MEDIA = 0x002d4808u;
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002d1080u;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002d1400u;
constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000u;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_CDROM = 5;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_FOUND = 1168;

struct PREVENT_MEDIA_REMOVAL {
    BOOLEAN PreventMediaRemoval;
};
struct STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};
enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0 };
struct STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    UCHAR AdditionalParameters[1];
};
enum STORAGE_BUS_TYPE { BusTypeUnknown = 0, BusTypeUsb = 7 };
struct STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    UCHAR DeviceType;
    UCHAR DeviceTypeModifier;
    BOOLEAN RemovableMedia;
    BOOLEAN CommandQueueing;
    DWORD VendorIdOffset;
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    STORAGE_BUS_TYPE BusType;
    DWORD RawPropertiesLength;
    UCHAR RawDeviceProperties[1];
};

union LARGE_INTEGER {
    long long QuadPart;
};
struct DISK_EXTENT {
    DWORD DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
};
struct VOLUME_DISK_EXTENTS {
    DWORD NumberOfDiskExtents;
    DISK_EXTENT Extents[1];
};
typedef char* LPSTR;
typedef DWORD* PDWORD;

HANDLE FindFirstVolumeA(LPSTR name, DWORD size);
BOOL FindNextVolumeA(HANDLE search, LPSTR name, DWORD size);
BOOL FindVolumeClose(HANDLE search);
BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mount_point, LPSTR name, DWORD size);
BOOL GetVolumePathNamesForVolumeNameA(LPCSTR name, LPSTR paths, DWORD size, PDWORD length);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPOVERLAPPED overlapped);
UINT GetDriveTypeA(LPCSTR root);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);

#endif

// Asks Windows to eject the device that disk number 'disk_number' is on
// (the USB device or card reader above the disk, through the
// configuration manager), as "Safely Remove Hardware" does.  Returns 0,
// ERROR_NOT_FOUND when the disk has no device that can be ejected, or the
// configuration manager's refusal (a CONFIGRET above 0, with what vetoed
// it in 'veto').
DWORD request_disk_eject(DWORD disk_number, char* veto, size_t size);

#endif

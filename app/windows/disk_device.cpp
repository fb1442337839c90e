// The device a disk is on, found and ejected through SetupAPI and the
// configuration manager: the disk interface whose device number is the
// volume's, then its parent (the USB mass-storage device, the card
// reader), which is what "Safely Remove Hardware" ejects.
#include "platform/win32_storage.h"

#include <cfgmgr32.h>
#include <setupapi.h>

// GUID_DEVINTERFACE_DISK, which winioctl.h only defines for a file that
// includes initguid.h before everything else.
static const GUID DISK_INTERFACE = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// The disk's device instance, or 0.
static DEVINST disk_instance(DWORD disk_number)
{
    HDEVINFO set =
        SetupDiGetClassDevsW(&DISK_INTERFACE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DEVINST found = 0;
    SP_DEVICE_INTERFACE_DATA interface_data;
    interface_data.cbSize = sizeof interface_data;
    for (DWORD index = 0;
         found == 0 && SetupDiEnumDeviceInterfaces(set, nullptr, &DISK_INTERFACE, index, &interface_data);
         ++index) {
        // Room for the longest device path there is, measured by Windows
        // before it is filled.
        alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_W) static BYTE detail_area[2048];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_area);
        detail->cbSize = sizeof *detail;
        SP_DEVINFO_DATA device;
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, sizeof detail_area, nullptr,
                                              &device)) {
            continue;
        }
        HANDLE disk = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (disk == INVALID_HANDLE_VALUE) {
            continue;
        }
        STORAGE_DEVICE_NUMBER number;
        DWORD returned = 0;
        if (DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                            &returned, nullptr) &&
            number.DeviceNumber == disk_number) {
            found = device.DevInst;
        }
        CloseHandle(disk);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

DWORD request_disk_eject(DWORD disk_number, char* veto, size_t size)
{
    veto[0] = '\0';
    const DEVINST disk = disk_instance(disk_number);
    DEVINST parent = 0;
    if (disk == 0 || CM_Get_Parent(&parent, disk, 0) != CR_SUCCESS) {
        return ERROR_NOT_FOUND;
    }
    PNP_VETO_TYPE veto_type = PNP_VetoTypeUnknown;
    WCHAR veto_name[MAX_PATH] = L"";
    const CONFIGRET result = CM_Request_Device_EjectW(parent, &veto_type, veto_name, MAX_PATH, 0);
    if (result == CR_SUCCESS && veto_type == PNP_VetoTypeUnknown) {
        return 0;
    }
    WideCharToMultiByte(CP_ACP, 0, veto_name, -1, veto, static_cast<int>(size), nullptr, nullptr);
    // A veto without an error is a refusal too: the device stays.
    return result != CR_SUCCESS ? static_cast<DWORD>(result) : static_cast<DWORD>(CR_REMOVE_VETOED);
}

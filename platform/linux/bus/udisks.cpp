/*
 * Turns device names into udisks2 object paths and makes its calls through bus_call, whose result
 * is returned unchanged. Unmounting and the drive lookup take a block device's object, powering
 * off a drive's.
 */
#include "platform/linux/bus/udisks.h"

#include <stdio.h>

static const char UDISKS[] = "org.freedesktop.UDisks2";

void udisks_block_object(const char* name, char* path, size_t size)
{
    size_t at = static_cast<size_t>(snprintf(path, size, "/org/freedesktop/UDisks2/block_devices/"));
    // An escaped byte takes three characters plus snprintf's NUL, hence the 4; a name that does
    // not fit is cut short.
    for (; *name != '\0' && at + 4 < size; ++name) {
        const unsigned char c = static_cast<unsigned char>(*name);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path[at++] = static_cast<char>(c);
        } else {
            // "dm-0" becomes "dm_2d0"; an underscore is itself escaped, as _5f, so different names
            // keep different paths.
            at += static_cast<size_t>(snprintf(path + at, size - at, "_%02x", c));
        }
    }
    path[at] = '\0';
}

int udisks_unmount(BusConnection* bus, const char* block_object, BusReply* reply)
{
    return bus_call(bus, UDISKS, block_object, "org.freedesktop.UDisks2.Filesystem", "Unmount", nullptr,
                    nullptr, true, reply);
}

int udisks_drive_of(BusConnection* bus, const char* block_object, BusReply* reply)
{
    return bus_call(bus, UDISKS, block_object, "org.freedesktop.DBus.Properties", "Get",
                    "org.freedesktop.UDisks2.Block", "Drive", false, reply);
}

int udisks_power_off(BusConnection* bus, const char* drive_object, BusReply* reply)
{
    return bus_call(bus, UDISKS, drive_object, "org.freedesktop.UDisks2.Drive", "PowerOff", nullptr, nullptr,
                    true, reply);
}

// The calls of udisks2 (org.freedesktop.UDisks2) that tarnu-eject makes as a
// user: polkit decides, udisks2 unmounts and powers off.
#ifndef TARNU_PLATFORM_LINUX_BUS_UDISKS_H
#define TARNU_PLATFORM_LINUX_BUS_UDISKS_H

#include <stddef.h>

#include "platform/linux/bus/dbus_client.h"

// udisks2's object of the block device 'name' ("sdb1"): its name with every
// character but letters and digits written _XX.
void udisks_block_object(const char* name, char* path, size_t size);

// Each returns bus_call's result, with udisks2's answer in *reply.
// Filesystem.Unmount of the block device's object.
int udisks_unmount(BusConnection* bus, const char* block_object, BusReply* reply);
// The object of the drive the block device is on (Block's Drive
// property); "/" for none.
int udisks_drive_of(BusConnection* bus, const char* block_object, BusReply* reply);
// Drive.PowerOff, which claims the drive and writes its cache out first.
int udisks_power_off(BusConnection* bus, const char* drive_object, BusReply* reply);

#endif

// What the Linux kernel32 stand-ins offer beyond kernel32.h: the mount
// index they read, which a test gives with its fixtures.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_KERNEL32_LINUX_H
#define TARNU_PLATFORM_LINUX_FLUSH_KERNEL32_LINUX_H

#include "platform/linux/flush/mount_index.h"

// Makes the stand-ins use 'index' from now on instead of their own, which
// reads /proc/self/mountinfo and /sys.
void kernel32_use_mounts(MountIndex* index);

#endif

// Reasons of Tarnu's own for a filesystem that cannot be reached, kept
// apart from the errno values a call returns so that a real EBUSY is never
// taken for one of them.  Each is reported as the errno value in its low
// bits (reported_error), as Windows reports a volume in use.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_REASONS_H
#define TARNU_PLATFORM_LINUX_FLUSH_REASONS_H

#include <errno.h>

// A mount point that another mount covers: what opens there is not the
// filesystem asked for.
constexpr int MOUNT_COVERED = 0x10000 | EBUSY;

// A filesystem that is mounted, but in no place that this process can
// reach (another mount namespace).
constexpr int MOUNT_UNREACHABLE = 0x20000 | EBUSY;

// The errno value that a reason is reported as.
constexpr int reported_error(int reason)
{
    return reason & 0xffff;
}

#endif

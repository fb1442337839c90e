/*
 * Asks the kernel about a path through the raw statx system call and a structure laid out by hand,
 * and keeps the file type and two device numbers.
 */
#include "platform/linux/path_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <stdint.h>

// The kernel's struct statx, fixed by its interface: musl's static build
// may not declare it.
struct KernelPathStatx {
    // The gaps place each field where the kernel writes it: mode at byte 28 (4 + 24), rdev_major
    // at 128 (28 + 2 + 98).
    uint32_t mask;
    uint8_t unused_1[24];
    uint16_t mode;
    uint8_t unused_2[98];
    uint32_t rdev_major;
    uint32_t rdev_minor;
    uint32_t dev_major;
    uint32_t dev_minor;
    uint8_t unused_3[112];
};
static_assert(sizeof(KernelPathStatx) == 256, "the kernel's statx");
constexpr unsigned TYPE_MASK = 0x1u;    // STATX_TYPE
constexpr int DONT_SYNC_FLAG = 0x4000;  // AT_STATX_DONT_SYNC

bool path_status(const char* path, PathStatus* status)
{
    KernelPathStatx kernel;
    if (syscall(SYS_statx, AT_FDCWD, path, DONT_SYNC_FLAG, TYPE_MASK, &kernel) != 0) {
        return false;
    }
    status->block_device = (kernel.mode & S_IFMT) == S_IFBLK;
    status->device = makedev(kernel.dev_major, kernel.dev_minor);
    status->rdev = makedev(kernel.rdev_major, kernel.rdev_minor);
    return true;
}

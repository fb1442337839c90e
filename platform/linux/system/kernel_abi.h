// The few pieces of the kernel's interface that the C libraries do not all
// declare (musl's static build has no kernel headers): openat2's request
// btrfs's filesystem-info ioctl and the loop driver's status, as the kernel
// fixes them.
#ifndef TARNU_PLATFORM_LINUX_SYSTEM_KERNEL_ABI_H
#define TARNU_PLATFORM_LINUX_SYSTEM_KERNEL_ABI_H

#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <stdint.h>

#ifndef SYS_openat2
#define SYS_openat2 437  // the same number on every architecture Tarnu is built for
#endif

// openat2's struct open_how and its resolve flags.
struct OpenHow {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};
constexpr uint64_t RESOLVE_NO_XDEV_FLAG = 0x01;
constexpr uint64_t RESOLVE_NO_MAGICLINKS_FLAG = 0x02;
constexpr uint64_t RESOLVE_NO_SYMLINKS_FLAG = 0x04;
constexpr uint64_t RESOLVE_BENEATH_FLAG = 0x08;

// btrfs's struct btrfs_ioctl_fs_info_args, of which only the id is read.
constexpr int BTRFS_ID_SIZE = 16;
struct BtrfsFsInfo {
    uint64_t max_id;
    uint64_t num_devices;
    unsigned char fsid[BTRFS_ID_SIZE];
    unsigned char rest[1024 - 32];
};
static_assert(sizeof(BtrfsFsInfo) == 1024, "the kernel's btrfs_ioctl_fs_info_args");

// The loop driver's struct loop_info64, of which only lo_device is read:
// the device number of the backing file's filesystem, in the kernel's
// own encoding (huge_encode_dev).
struct LoopInfo64 {
    uint64_t device;
    unsigned char rest[224];
};
static_assert(sizeof(LoopInfo64) == 232, "the kernel's loop_info64");

// ioctl's request is an unsigned long in glibc and an int in musl; the
// kernel reads its 32 bits either way.
template <typename Request>
Request ioctl_request_type(int (*)(int, Request, ...));
using IoctlRequest = decltype(ioctl_request_type(&ioctl));
constexpr IoctlRequest BTRFS_FS_INFO_REQUEST =
    static_cast<IoctlRequest>(static_cast<uint32_t>(_IOR(0x94, 31, BtrfsFsInfo)));
constexpr IoctlRequest LOOP_GET_STATUS64_REQUEST = static_cast<IoctlRequest>(0x4C05);
// The loop driver's block major, as <linux/major.h> gives it (which a
// musl build does not have).
constexpr unsigned LOOP_BLOCK_MAJOR = 7;

#endif

#include "platform/linux/flush/superblock.h"

#include <errno.h>
#include <stdint.h>

#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/device_stack.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

int open_block_device(const char* sysfs_root, dev_t device, int* fd)
{
    *fd = -1;
    char name[DEVICE_NAME_SIZE];
    int error = block_device_name(sysfs_root, device, name, sizeof name);
    char node[DEVICE_NAME_SIZE + 8];
    if (error == 0) {
        error = format_path(node, sizeof node, "/dev/%s", name);
    }
    return error != 0 ? error : open_device_source(node, device, fd);
}

// 'size' bytes at 'offset' of the device, all of them.
static int read_exactly(int device_fd, unsigned char* bytes, size_t size, off_t offset)
{
    const ssize_t got = system_pread(device_fd, bytes, size, offset);
    if (got < 0) {
        return errno;
    }
    return static_cast<size_t>(got) == size ? 0 : EINVAL;
}

static uint32_t little_endian_32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// ext4's superblock, 1024 bytes into the device: its magic number, and the
// last mount's time in 32 bits and 8 more.
constexpr off_t EXT4_SUPER_OFFSET = 1024;
constexpr size_t EXT4_SUPER_SIZE = 1024;
constexpr size_t EXT4_MAGIC_AT = 0x38;
constexpr size_t EXT4_MTIME_AT = 0x2c;
constexpr size_t EXT4_MTIME_HI_AT = 0x275;

int read_ext4_mount_time(int device_fd, long long* mounted)
{
    unsigned char super[EXT4_SUPER_SIZE];
    const int error = read_exactly(device_fd, super, sizeof super, EXT4_SUPER_OFFSET);
    if (error != 0) {
        return error;
    }
    if (super[EXT4_MAGIC_AT] != 0x53 || super[EXT4_MAGIC_AT + 1] != 0xef) {
        return EINVAL;
    }
    *mounted = static_cast<long long>(little_endian_32(super + EXT4_MTIME_AT)) |
               static_cast<long long>(super[EXT4_MTIME_HI_AT]) << 32;
    return 0;
}

// The FAT boot sector: its signature, the sectors of one FAT in 16 bits
// (0 on FAT32), the file system type's text, and the state byte whose low
// bit marks the volume in use, at the FAT16 or the FAT32 place.
constexpr size_t FAT_SECTOR_SIZE = 512;
constexpr size_t FAT_SECTORS_PER_FAT_AT = 0x16;
constexpr size_t FAT16_STATE_AT = 0x25;
constexpr size_t FAT16_TYPE_AT = 0x36;
constexpr size_t FAT32_STATE_AT = 0x41;
constexpr size_t FAT32_TYPE_AT = 0x52;
constexpr unsigned FAT_STATE_IN_USE = 0x01;

static bool has_text(const unsigned char* at, const char* text)
{
    for (; *text != '\0'; ++at, ++text) {
        if (*at != static_cast<unsigned char>(*text)) {
            return false;
        }
    }
    return true;
}

int read_fat_in_use(int device_fd, bool* in_use)
{
    unsigned char boot[FAT_SECTOR_SIZE];
    const int error = read_exactly(device_fd, boot, sizeof boot, 0);
    if (error != 0) {
        return error;
    }
    if (boot[510] != 0x55 || boot[511] != 0xaa) {
        return EINVAL;
    }
    const bool fat32 = boot[FAT_SECTORS_PER_FAT_AT] == 0 && boot[FAT_SECTORS_PER_FAT_AT + 1] == 0;
    if (fat32 ? !has_text(boot + FAT32_TYPE_AT, "FAT32") : !has_text(boot + FAT16_TYPE_AT, "FAT16")) {
        return EINVAL;
    }
    *in_use = (boot[fat32 ? FAT32_STATE_AT : FAT16_STATE_AT] & FAT_STATE_IN_USE) != 0;
    return 0;
}

#include "platform/linux/btrfs_member.h"

#include <dirent.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "platform/linux/sysfs_files.h"

// A btrfs filesystem's id as sysfs names its directory: 36 characters of
// hexadecimal digits and dashes.
static bool parse_btrfs_id(const char* text, unsigned char* fsid)
{
    int count = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '-') {
            continue;
        }
        const char* digits = "0123456789abcdef";
        const char* high = strchr(digits, at[0]);
        const char* low = at[1] != '\0' ? strchr(digits, at[1]) : nullptr;
        if (high == nullptr || low == nullptr || count == BTRFS_ID_SIZE) {
            return false;
        }
        fsid[count++] = static_cast<unsigned char>((high - digits) * 16 + (low - digits));
        ++at;
    }
    return count == BTRFS_ID_SIZE;
}

// Whether block device 'device' is a member of a mounted btrfs filesystem,
// whose id is then in fsid: sysfs lists each one's members under
// fs/btrfs/FSID/devices/.
int btrfs_member_of(const char* sysfs_root, dev_t device, unsigned char* fsid, bool* member)
{
    *member = false;
    char directory[PATH_MAX];
    int error = format_path(directory, sizeof directory, "%s/fs/btrfs", sysfs_root);
    if (error != 0) {
        return error;
    }
    DIR* filesystems = opendir(directory);
    if (filesystems == nullptr) {
        return errno == ENOENT ? 0 : errno;  // no btrfs in this kernel
    }
    char devices[PATH_MAX];
    for (const dirent* entry = readdir(filesystems); entry != nullptr && !*member;
         entry = readdir(filesystems)) {
        if (!parse_btrfs_id(entry->d_name, fsid) ||
            format_path(devices, sizeof devices, "%s/%s/devices", directory, entry->d_name) != 0) {
            continue;
        }
        DIR* members = opendir(devices);
        if (members == nullptr) {
            continue;  // gone since it was listed
        }
        char path[PATH_MAX];
        for (const dirent* name = readdir(members); name != nullptr && !*member; name = readdir(members)) {
            dev_t number = 0;
            *member = name->d_name[0] != '.' &&
                      format_path(path, sizeof path, "%s/%s/dev", devices, name->d_name) == 0 &&
                      read_device_number(path, &number) == 0 && number == device;
        }
        closedir(members);
    }
    closedir(filesystems);
    return 0;
}

/*
 * Ties btrfs filesystems to their member block devices by walking sysfs, in both directions. One
 * lookup goes from a device number to the id of the filesystem listing it, turning directory names
 * into id bytes; the other prints id bytes back into that directory name and picks a device number
 * from the list there. Nothing is kept between calls.
 */
#include "platform/linux/flush/btrfs_member.h"

#include <dirent.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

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
        // The count is checked before the store below, so a name with too many digits cannot write
        // past fsid. A dash inside a pair fails too, as it is no digit.
        if (high == nullptr || low == nullptr || count == BTRFS_ID_SIZE) {
            return false;
        }
        // "3f" becomes 3 * 16 + 15 = 63. The extra step below passes the pair's second digit.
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
    DIR* filesystems = system_opendir(directory);
    if (filesystems == nullptr) {
        return errno == ENOENT ? 0 : errno;  // no btrfs in this kernel
    }
    char devices[PATH_MAX];
    int listed = 0;
    for (const dirent* entry = next_entry(filesystems, &listed); entry != nullptr && !*member && error == 0;
         entry = next_entry(filesystems, &listed)) {
        // Names that are no id are passed over, but may leave partial bytes in fsid, so it means
        // something only when *member is true.
        if (!parse_btrfs_id(entry->d_name, fsid) ||
            format_path(devices, sizeof devices, "%s/%s/devices", directory, entry->d_name) != 0) {
            continue;
        }
        DIR* members = system_opendir(devices);
        if (members == nullptr) {
            continue;  // gone since it was listed
        }
        char path[PATH_MAX];
        for (const dirent* name = next_entry(members, &error); name != nullptr && !*member;
             name = next_entry(members, &error)) {
            dev_t number = 0;
            *member = format_path(path, sizeof path, "%s/%s/dev", devices, name->d_name) == 0 &&
                      read_device_number(path, &number) == 0 && number == device;
        }
        system_closedir(members);
    }
    system_closedir(filesystems);
    // A failure inside a members directory ends the outer loop and is reported ahead of one from
    // the outer listing.
    return error != 0 ? error : listed;
}

int btrfs_filesystem_member(const char* sysfs_root, const unsigned char* fsid, dev_t preferred, dev_t* member)
{
    char devices[PATH_MAX];
    const unsigned char* f = fsid;
    // Lowercase, with dashes after bytes 4, 6, 8 and 10: the form parse_btrfs_id reads.
    int error = format_path(
        devices, sizeof devices,
        "%s/fs/btrfs/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/devices",
        sysfs_root, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13],
        f[14], f[15]);
    if (error != 0) {
        return error;
    }
    DIR* members = system_opendir(devices);
    if (members == nullptr) {
        return errno == ENOENT ? ENODEV : errno;
    }
    bool found = false;
    char path[PATH_MAX];
    for (const dirent* name = next_entry(members, &error); name != nullptr;
         name = next_entry(members, &error)) {
        dev_t number = 0;
        if (format_path(path, sizeof path, "%s/%s/dev", devices, name->d_name) != 0 ||
            read_device_number(path, &number) != 0) {
            continue;
        }
        // The first readable member is a fallback that only the preferred one replaces, so the
        // loop runs to the end of the list.
        if (!found || number == preferred) {
            *member = number;
            found = true;
        }
    }
    system_closedir(members);
    return error != 0 ? error : found ? 0 : ENODEV;
}

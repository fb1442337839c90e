#include "platform/linux/drive_letters.h"

#include <cerrno>
#include <climits>

#include "platform/linux/mount_table.h"
#include "platform/linux/text.h"

// D: to Z:.
constexpr int MAX_LETTERED = 23;

namespace {

// The lettered filesystems found so far in the current pass; a pass stops
// as soon as the letter asked for is known.
struct Letters {
    unsigned pass;  // the mount-table pass they come from
    int count;      // D: onward found so far
    bool complete;  // the table ended, or every letter is taken
    int error;      // errno once the table stopped the lookup
    dev_t root;
    dev_t devices[MAX_LETTERED];
    // An empty one stands for a mount point too long to keep: the table
    // never holds an empty mount point.
    char mount_points[MAX_LETTERED][PATH_MAX];
};

}  // namespace

static Letters letters;

static bool lettered_already(dev_t device)
{
    if (device == letters.root) {
        return true;
    }
    for (int i = 0; i < letters.count; ++i) {
        if (letters.devices[i] == device) {
            return true;
        }
    }
    return false;
}

static void start_letters()
{
    letters.pass = mount_table_begin();
    letters.count = 0;
    letters.complete = false;
    letters.error = mount_table_root_device(&letters.root);
    if (letters.error != 0) {
        letters.complete = true;
    }
}

// Reads the table until the letter with index 'wanted' (0 for D:) is known,
// or, with MAX_LETTERED, every letter.
static void find_letters(int wanted)
{
    if (letters.pass == 0 || letters.pass != mount_table_pass()) {
        start_letters();
    }
    while (!letters.complete && letters.count <= wanted) {
        MountLine mount;
        int error = 0;
        if (!mount_table_next(&mount, &error)) {
            letters.error = error;
            letters.complete = true;
            break;
        }
        if (text_equal(mount.mount_point, "/") || is_memory_filesystem(mount.fs_type) ||
            lettered_already(mount.device)) {
            continue;
        }
        const int index = letters.count++;
        letters.devices[index] = mount.device;
        if (!copy_mount_point(letters.mount_points[index], PATH_MAX, mount.mount_point)) {
            letters.mount_points[index][0] = '\0';
        }
        letters.complete = letters.count == MAX_LETTERED;
    }
}

std::uint32_t drive_mask()
{
    find_letters(MAX_LETTERED);
    std::uint32_t mask = 1u << 2;  // C:
    const int shown = letters.error != 0 && letters.count < MAX_LETTERED ? letters.count + 1 : letters.count;
    for (int index = 0; index < shown; ++index) {
        mask |= 1u << (3 + index);
    }
    return mask;
}

int drive_mount_point(char letter, const char** mount_point)
{
    const int upper = letter & ~0x20;
    if (upper == 'C') {
        *mount_point = "/";
        return 0;
    }
    if (upper < 'D' || upper > 'Z') {
        return ENOENT;
    }
    const int index = upper - 'D';
    find_letters(index);
    if (index >= letters.count) {
        return letters.error != 0 ? letters.error : ENOENT;
    }
    if (letters.mount_points[index][0] == '\0') {
        return ENAMETOOLONG;
    }
    *mount_point = letters.mount_points[index];
    return 0;
}

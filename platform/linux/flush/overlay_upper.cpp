/*
 * Finds the mount of an open file in the mount table, takes the upper directory's path from its
 * line and opens that directory in two steps. During the scan note_overlay copies the path into
 * the OverlayLook that open_overlay_upper owns. The directory is then held by an O_PATH handle,
 * and reopened for reading only once its filesystem type is known.
 */
#include "platform/linux/flush/overlay_upper.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "platform/linux/flush/open_mount.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/kernel_text.h"

constexpr long FUSE_MAGIC = 0x65735546;

struct OverlayLook {
    unsigned mount_id;
    dev_t device;
    char upper[PATH_MAX];  // "" when the line names none, or too long to keep
};

// The value of option 'name' among the comma-separated 'options', unescaped
// into 'value' (of 'size' bytes).  False when it is missing or does not fit.
static bool option_value(const char* options, const char* name, char* value, size_t size)
{
    const size_t name_length = strlen(name);
    for (const char* at = options; *at != '\0';) {
        const size_t length = strcspn(at, ",");
        // The length test keeps the '=' check inside this option: "upperdir=/u" has length 11
        // against a name_length of 8, which leaves 2 bytes of value.
        if (length > name_length && strncmp(at, name, name_length) == 0 && at[name_length] == '=') {
            return unescape_name(at + name_length + 1, length - name_length - 1, value, size);
        }
        at += length;
        at += *at == ',' ? 1 : 0;
    }
    return false;
}

static bool note_overlay(const MountLine* line, void* context)
{
    auto* look = static_cast<OverlayLook*>(context);
    if (look->mount_id != 0 ? line->id != look->mount_id : line->device != look->device) {
        return false;
    }
    if (line->super_options == nullptr ||
        !option_value(line->super_options, "upperdir", look->upper, sizeof look->upper)) {
        // Drops whatever a failed copy left, since a non-empty path gets opened.
        look->upper[0] = '\0';
    }
    return true;
}

int open_overlay_upper(MountIndex* index, int fd, int* upper)
{
    *upper = -1;
    OverlayLook look;
    look.upper[0] = '\0';
    int error = mount_id_of(fd, &look.mount_id, &look.device);
    MountLine line;
    bool found = false;
    if (error == 0) {
        error = mount_table_find(&index->scan, index->table_path, note_overlay, &look, &line, &found);
    }
    // With no matching line or no path, error is still 0 and *upper stays -1.
    if (error != 0 || !found || look.upper[0] == '\0') {
        return error;
    }
    int node = -1;
    if (open_directory_path(look.upper, &node) != 0) {
        return 0;
    }
    struct statfs filesystem;
    // If the type cannot be read, the directory is not reopened either.
    if (system_fstatfs(node, &filesystem) == 0 && filesystem.f_type != FUSE_MAGIC &&
        reopen_node(node, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, upper) != 0) {
        *upper = -1;
    }
    system_close(node);
    return 0;
}

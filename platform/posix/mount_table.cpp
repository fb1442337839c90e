#include "platform/posix/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct MountLine {
    dev_t device;       // the filesystem's device number (major:minor)
    char* mount_point;  // unescaped
    char* fs_type;
    char* source;  // unescaped
};

}  // namespace

// Lines longer than this (none on ordinary systems) are skipped whole.
static char table_buffer[64 * 1024];
static size_t data_start = 0;
static size_t data_end = 0;
static bool table_at_end = false;
static int table_error = 0;
static int table_fd = -1;

// Filesystems that hold no data of their own worth a drive letter: memory
// only, or a window onto the kernel.
static const char* const memory_filesystems[] = {
    "proc",      "sysfs",    "tmpfs",      "devtmpfs", "devpts",      "cgroup",    "cgroup2",
    "mqueue",    "debugfs",  "tracefs",    "securityfs", "pstore",    "bpf",       "configfs",
    "fusectl",   "hugetlbfs", "efivarfs",  "binfmt_misc", "autofs",   "ramfs",     "rpc_pipefs",
    "nsfs",      "selinuxfs", "nfsd",      "rootfs",
};

static bool open_table()
{
    table_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    data_start = 0;
    data_end = 0;
    table_at_end = false;
    table_error = 0;
    return table_fd >= 0;
}

// Closes the table and returns the read error, if any, in errno.
static int close_table()
{
    close(table_fd);
    table_fd = -1;
    errno = table_error;
    return table_error;
}

// Returns the next line of the table, NUL-terminated, or null at its end.
static char* next_line()
{
    bool skipping = false;
    for (;;) {
        char* line = table_buffer + data_start;
        char* newline = static_cast<char*>(std::memchr(line, '\n', data_end - data_start));
        if (newline != nullptr) {
            *newline = '\0';
            data_start = static_cast<size_t>(newline - table_buffer) + 1;
            if (!skipping) {
                return line;
            }
            skipping = false;
            continue;
        }
        if (table_at_end) {
            // A last line without its line feed; the buffer keeps a byte
            // spare for the terminator.
            if (data_start == data_end || skipping) {
                return nullptr;
            }
            table_buffer[data_end] = '\0';
            data_start = data_end;
            return line;
        }

        std::memmove(table_buffer, line, data_end - data_start);
        data_end -= data_start;
        data_start = 0;
        if (data_end == sizeof table_buffer - 1) {
            skipping = true;
            data_end = 0;
        }
        const ssize_t count = read(table_fd, table_buffer + data_end, sizeof table_buffer - 1 - data_end);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            table_error = errno;
            table_at_end = true;
        } else if (count == 0) {
            table_at_end = true;
        } else {
            data_end += static_cast<size_t>(count);
        }
    }
}

// Cuts the next space-separated field off *cursor.
static char* next_field(char** cursor)
{
    char* field = *cursor;
    char* space = std::strchr(field, ' ');
    if (space != nullptr) {
        *space = '\0';
        *cursor = space + 1;
    } else {
        *cursor = field + std::strlen(field);
    }
    return field;
}

// The table writes space, tab, line feed and backslash as \ooo.
static void unescape(char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++out) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out = static_cast<char>(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out = *in;
            ++in;
        }
    }
    *out = '\0';
}

// Fields: id, parent, major:minor, root, mount point, options, optional
// fields up to "-", then type, source and the filesystem's own options.
static bool parse_line(char* line, MountLine* mount)
{
    char* cursor = line;
    next_field(&cursor);
    next_field(&cursor);
    char* numbers = next_field(&cursor);
    next_field(&cursor);
    mount->mount_point = next_field(&cursor);
    next_field(&cursor);
    for (;;) {
        const char* optional = next_field(&cursor);
        if (*optional == '\0') {
            return false;
        }
        if (std::strcmp(optional, "-") == 0) {
            break;
        }
    }
    mount->fs_type = next_field(&cursor);
    mount->source = next_field(&cursor);

    char* end = nullptr;
    const unsigned long major_number = std::strtoul(numbers, &end, 10);
    if (*end != ':') {
        return false;
    }
    const unsigned long minor_number = std::strtoul(end + 1, &end, 10);
    if (*end != '\0' || *mount->mount_point == '\0' || *mount->fs_type == '\0') {
        return false;
    }
    mount->device = makedev(major_number, minor_number);
    unescape(mount->mount_point);
    unescape(mount->source);
    return true;
}

static bool is_memory_filesystem(const char* fs_type)
{
    for (const char* name : memory_filesystems) {
        if (std::strcmp(fs_type, name) == 0) {
            return true;
        }
    }
    return false;
}

static bool copy_path(char* path, size_t path_size, const char* mount_point)
{
    const size_t length = std::strlen(mount_point);
    if (length >= path_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(path, mount_point, length + 1);
    return true;
}

int find_lettered_mount(int index, char* path, size_t path_size)
{
    // Each filesystem gets one letter: bind mounts of a lettered one, and of
    // the root, share its device number.
    dev_t lettered[1 + MAX_LETTERED_MOUNTS];
    struct stat root;
    if (stat("/", &root) != 0) {
        return -1;
    }
    lettered[0] = root.st_dev;
    int count = 0;

    if (!open_table()) {
        return -1;
    }
    bool copied = true;
    while (count < MAX_LETTERED_MOUNTS) {
        char* line = next_line();
        if (line == nullptr) {
            break;
        }
        MountLine mount;
        if (!parse_line(line, &mount) || std::strcmp(mount.mount_point, "/") == 0 ||
            is_memory_filesystem(mount.fs_type)) {
            continue;
        }
        bool seen = false;
        for (int i = 0; i <= count && !seen; ++i) {
            seen = lettered[i] == mount.device;
        }
        if (seen) {
            continue;
        }
        if (count == index) {
            copied = copy_path(path, path_size, mount.mount_point);
        }
        ++count;
        lettered[count] = mount.device;
    }
    const int saved_errno = errno;
    if (close_table() != 0) {
        return -1;
    }
    if (!copied) {
        errno = saved_errno;
        return -1;
    }
    return count;
}

int find_device_mount(dev_t device, char* path, size_t path_size)
{
    if (!open_table()) {
        return -1;
    }
    int found = 0;
    for (char* line = next_line(); line != nullptr && found == 0; line = next_line()) {
        MountLine mount;
        if (!parse_line(line, &mount)) {
            continue;
        }
        // Most filesystems carry the device's own number; some (btrfs) an
        // anonymous one, and then only the source names the device.  Only
        // device nodes are looked at: a stat of any other source path could
        // hang on an unreachable network filesystem.
        bool from_device = mount.device == device;
        struct stat source;
        if (!from_device && std::strncmp(mount.source, "/dev/", 5) == 0 && stat(mount.source, &source) == 0) {
            from_device = S_ISBLK(source.st_mode) && source.st_rdev == device;
        }
        if (from_device) {
            found = copy_path(path, path_size, mount.mount_point) ? 1 : -1;
        }
    }
    const int saved_errno = errno;
    if (close_table() != 0) {
        return -1;
    }
    errno = saved_errno;
    return found;
}

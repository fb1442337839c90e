#include "platform/linux/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/text.h"

// Generous for the table's lines: each field is limited by the kernel to a
// page before escaping.  A longer line keeps what fits, which holds every
// field we read; only its filesystem options are cut.
constexpr size_t TABLE_BUFFER_SIZE = size_t{64} * 1024;

static const char* table_path = "/proc/self/mountinfo";
static bool root_given = false;
static dev_t given_root = 0;

namespace {

// The state of the current pass.  The buffer holds the unread part of what
// was read, from 'start' to 'end', and a NUL behind it.
struct TablePass {
    int fd;
    unsigned number;
    size_t start;
    size_t end;
    bool ended;     // read returned 0
    bool any_data;  // read ever returned something
    bool skipping;  // passing over the tail of an over-long line
    int error;      // errno once the table cannot be read
    char buffer[TABLE_BUFFER_SIZE + 1];
};

}  // namespace

static TablePass pass = {-1, 0, 0, 0, false, false, false, 0, {}};

// Filesystems that hold no data of their own worth a drive letter: memory
// only, or a window onto the kernel.
// Names in place, not pointers: the table needs no relocation at start.
// clang-format off
static const char memory_filesystems[][12] = {
    "proc",     "sysfs",     "tmpfs",      "devtmpfs",    "devpts", "cgroup",     "cgroup2",
    "mqueue",   "debugfs",   "tracefs",    "securityfs",  "pstore", "bpf",        "configfs",
    "fusectl",  "hugetlbfs", "efivarfs",   "binfmt_misc", "autofs", "ramfs",      "rpc_pipefs",
    "nsfs",     "selinuxfs", "nfsd",       "rootfs",
};
// clang-format on

bool is_memory_filesystem(const char* fs_type)
{
    for (const char* name : memory_filesystems) {
        if (text_equal(fs_type, name)) {
            return true;
        }
    }
    return false;
}

static void end_pass()
{
    if (pass.fd >= 0) {
        close(pass.fd);
        pass.fd = -1;
    }
}

void mount_table_use(const char* path, dev_t root_device)
{
    table_path = path;
    root_given = true;
    given_root = root_device;
    // Whatever a client read so far came from another table.
    end_pass();
    ++pass.number;
}

unsigned mount_table_begin()
{
    end_pass();
    pass.start = 0;
    pass.end = 0;
    pass.ended = false;
    pass.any_data = false;
    pass.skipping = false;
    pass.error = 0;
    pass.fd = open(table_path, O_RDONLY);
    if (pass.fd < 0) {
        pass.error = errno;
    }
    return ++pass.number;
}

unsigned mount_table_pass()
{
    return pass.number;
}

// Reads more of the table behind what is left unread in the buffer.
static void read_more()
{
    const size_t left = pass.end - pass.start;
    std::memmove(pass.buffer, pass.buffer + pass.start, left);
    pass.start = 0;
    pass.end = left;
    ssize_t count = 0;
    do {
        count = read(pass.fd, pass.buffer + pass.end, TABLE_BUFFER_SIZE - pass.end);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        pass.error = errno;
    } else if (count == 0) {
        pass.ended = true;
        if (!pass.any_data) {
            pass.error = EIO;
        }
    } else {
        pass.end += static_cast<size_t>(count);
        pass.any_data = true;
    }
    pass.buffer[pass.end] = '\0';
    if (pass.ended || pass.error != 0) {
        end_pass();
    }
}

// The next line, NUL-terminated, or null at the end of the table or when it
// cannot be read.  A line cut by a read error is never returned.
static char* next_line()
{
    for (;;) {
        char* line = pass.buffer + pass.start;
        const size_t left = pass.end - pass.start;
        // The kernel writes no NUL into the table: the one behind the data
        // ends the search.  With nothing left, what the buffer holds is the
        // line handed out last.
        char* newline = left > 0 ? std::strchr(line, '\n') : nullptr;
        if (newline != nullptr) {
            *newline = '\0';
            pass.start += static_cast<size_t>(newline - line) + 1;
            if (pass.skipping) {
                pass.skipping = false;
                continue;
            }
            return line;
        }
        if (pass.error != 0) {
            return nullptr;
        }
        if (pass.ended) {
            if (left == 0 || pass.skipping) {
                return nullptr;
            }
            pass.start = pass.end;
            return line;
        }
        if (left == TABLE_BUFFER_SIZE) {
            // Hand out what fits, and pass over the rest up to the next line.
            pass.start = 0;
            pass.end = 0;
            if (!pass.skipping) {
                pass.skipping = true;
                pass.buffer[TABLE_BUFFER_SIZE] = '\0';
                return line;
            }
        }
        read_more();
    }
}

// Cuts the next space-terminated field off *cursor; null when the line ends
// before a space.
static char* next_field(char** cursor)
{
    char* field = *cursor;
    char* space = std::strchr(field, ' ');
    if (space == nullptr) {
        return nullptr;
    }
    *space = '\0';
    *cursor = space + 1;
    return field;
}

// The table writes space, tab, line feed and backslash as \ooo.
static void unescape(char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++out) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
            in[3] <= '7') {
            *out = static_cast<char>(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out = *in;
            ++in;
        }
    }
    *out = '\0';
}

// Reads the decimal digits at 'text' into *number and returns what follows
// them; null when there are none or they do not fit.
static const char* parse_number(const char* text, unsigned* number)
{
    const char* digit = text;
    unsigned value = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        const unsigned next = value * 10 + static_cast<unsigned>(*digit - '0');
        if (next / 10 != value) {
            return nullptr;
        }
        value = next;
    }
    *number = value;
    return digit == text ? nullptr : digit;
}

// Fields: id, parent, major:minor, root, mount point, options, optional
// fields up to "-", then type, source and the filesystem's own options.
// Every field we read must end in a space, so that a line cut short in the
// buffer never yields a cut path.
static bool parse_line(char* line, MountLine* mount)
{
    char* cursor = line;
    char* numbers = nullptr;
    if (next_field(&cursor) == nullptr || next_field(&cursor) == nullptr ||
        (numbers = next_field(&cursor)) == nullptr || next_field(&cursor) == nullptr ||
        (mount->mount_point = next_field(&cursor)) == nullptr || next_field(&cursor) == nullptr) {
        return false;
    }
    for (;;) {
        const char* optional = next_field(&cursor);
        if (optional == nullptr) {
            return false;
        }
        if (text_equal(optional, "-")) {
            break;
        }
    }
    mount->fs_type = next_field(&cursor);
    mount->source = mount->fs_type != nullptr ? next_field(&cursor) : nullptr;
    if (mount->source == nullptr) {
        return false;
    }

    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char* end = parse_number(numbers, &major_number);
    if (end == nullptr || *end != ':') {
        return false;
    }
    end = parse_number(end + 1, &minor_number);
    if (end == nullptr || *end != '\0' || *mount->mount_point == '\0' || *mount->fs_type == '\0') {
        return false;
    }
    mount->device = makedev(major_number, minor_number);
    unescape(mount->mount_point);
    unescape(mount->source);
    return true;
}

bool mount_table_next(MountLine* mount, int* error)
{
    for (char* line = next_line(); line != nullptr; line = next_line()) {
        if (parse_line(line, mount)) {
            return true;
        }
    }
    *error = pass.error;
    return false;
}

int mount_table_root_device(dev_t* device)
{
    if (root_given) {
        *device = given_root;
        return 0;
    }
    struct stat root;
    if (fstatat(AT_FDCWD, "/", &root, 0) != 0) {
        return errno;
    }
    *device = root.st_dev;
    return 0;
}

bool copy_mount_point(char* path, size_t path_size, const char* mount_point)
{
    for (size_t i = 0; i < path_size; ++i) {
        path[i] = mount_point[i];
        if (mount_point[i] == '\0') {
            return true;
        }
    }
    if (path_size > 0) {
        path[0] = '\0';
    }
    errno = ENAMETOOLONG;
    return false;
}

// Whether the device node 'source' is the block device 'device'.
static bool source_is_device(const char* source, dev_t device)
{
    struct stat status;
    return fstatat(AT_FDCWD, source, &status, 0) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device;
}

int find_device_mount(dev_t device, char* path, size_t path_size)
{
    // Most filesystems carry their device's own number.  Some (btrfs) carry
    // an anonymous one (major 0), and then only the source names the device;
    // each such filesystem is looked up once, however often it is mounted.
    // Only device nodes are looked at: a stat of any other source path could
    // hang on an unreachable network filesystem.
    constexpr int MAX_CHECKED = 64;
    dev_t checked[MAX_CHECKED];
    int checked_count = 0;

    mount_table_begin();
    MountLine mount;
    int error = 0;
    while (mount_table_next(&mount, &error)) {
        bool from_device = mount.device == device;
        if (!from_device && major(mount.device) == 0 && text_after(mount.source, "/dev/") != nullptr) {
            bool seen = false;
            for (int i = 0; i < checked_count && !seen; ++i) {
                seen = checked[i] == mount.device;
            }
            if (!seen) {
                from_device = source_is_device(mount.source, device);
                if (checked_count < MAX_CHECKED) {
                    checked[checked_count++] = mount.device;
                }
            }
        }
        if (from_device) {
            return copy_mount_point(path, path_size, mount.mount_point) ? 1 : -1;
        }
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

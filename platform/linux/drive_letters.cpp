#include "platform/linux/drive_letters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include "platform/linux/device_lookup.h"
#include "platform/linux/flush_target.h"
#include "platform/linux/lettering.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/open_mount.h"

// D: to Z:.
constexpr int MAX_LETTERED = 23;
// Where the mount points and sources of the lettered filesystems are kept.
constexpr size_t POOL_SIZE = size_t{128} * 1024;
// Filesystems remembered as flushed already, so that a further mount of one
// is passed over; past this many a later mount may be flushed twice, which
// costs time, never data.
constexpr int MAX_SEEN = 1024;
constexpr size_t NOT_KEPT = ~size_t{0};

namespace {

struct Letter {
    dev_t device;
    unsigned mount_id;
    size_t mount_point;  // offsets into the pool, or NOT_KEPT
    size_t fs_type;
    size_t source;
};

}  // namespace

static const char* table_path = MOUNT_TABLE_PATH;
static bool root_given = false;
static dev_t given_root = 0;
static unsigned given_root_mount = 0;

// The table stays open from the first lookup to its end, so that a run
// reads it once, and only as far as its answers need.
static MountTable table;
static bool started = false;
static bool table_done = false;
static int table_error = 0;  // errno once the table stopped the lookup
static dev_t root = 0;
static unsigned root_mount = 0;  // the root's mount id, 0 when not known
static int count = 0;
static Letter letters[MAX_LETTERED];
static dev_t seen[MAX_SEEN];
static int seen_count = 0;
static char pool[POOL_SIZE];
static size_t pool_used = 0;
// The root filesystem's line, for what C: stands for.
static bool root_seen = false;
static size_t root_fs_type = NOT_KEPT;
static size_t root_source = NOT_KEPT;

void drive_letters_use(const char* new_table_path, dev_t root_device, unsigned root_mount_id)
{
    if (started && !table_done) {
        mount_table_close(&table);
    }
    table_path = new_table_path;
    root_given = true;
    given_root = root_device;
    given_root_mount = root_mount_id;
    started = false;
}

// The root's device number as stat gives it, and its mount id, through
// which its line in the table gives the number that the table writes: on a
// btrfs subvolume the two differ.
static int find_root()
{
    const int fd = open("/", O_PATH | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    const int error = mount_id_of(fd, &root_mount, &root);
    close(fd);
    return error;
}

static void start()
{
    started = true;
    table.fd = -1;
    table_done = false;
    count = 0;
    seen_count = 0;
    pool_used = 0;
    table_error = 0;
    root_seen = false;
    root_fs_type = NOT_KEPT;
    root_source = NOT_KEPT;
    if (root_given) {
        root = given_root;
        root_mount = given_root_mount;
    } else {
        table_error = find_root();
    }
    if (table_error == 0) {
        table_error = mount_table_open(&table, table_path);
    }
    if (table_error != 0) {
        mount_table_close(&table);
        table_done = true;
    }
}

static size_t keep(const char* text)
{
    if (text == nullptr) {
        return NOT_KEPT;
    }
    const size_t size = strlen(text) + 1;
    if (size > POOL_SIZE - pool_used) {
        return NOT_KEPT;
    }
    memcpy(pool + pool_used, text, size);
    pool_used += size;
    return pool_used - size;
}

static const char* kept(size_t offset)
{
    return offset == NOT_KEPT ? nullptr : pool + offset;
}

// The next line of a filesystem that takes a letter (or would, past Z:);
// false at the end of the table, with table_error set when it stopped there.
static bool next_lettered(MountLine* line)
{
    while (!table_done) {
        if (!mount_table_next(&table, line)) {
            table_error = mount_table_error(&table);
            mount_table_close(&table);
            table_done = true;
            break;
        }
        if (root_mount != 0 && line->id == root_mount) {
            root = line->device;
        }
        const bool at_root = line->mount_point != nullptr && strcmp(line->mount_point, "/") == 0;
        if (at_root && line->device == root && !root_seen) {
            root_seen = true;
            root_fs_type = keep(line->fs_type);
            root_source = keep(line->source);
        }
        if (at_root || line->device == root || !holds_unwritten_data(*line)) {
            continue;
        }
        bool known = false;
        for (int i = 0; i < seen_count && !known; ++i) {
            known = seen[i] == line->device;
        }
        if (known) {
            continue;
        }
        if (seen_count < MAX_SEEN) {
            seen[seen_count++] = line->device;
        }
        return true;
    }
    return false;
}

// Reads on until the letter with index 'wanted' (0 for D:) is known.
static void find_letters(int wanted)
{
    if (!started) {
        start();
    }
    MountLine line;
    while (count <= wanted && count < MAX_LETTERED && next_lettered(&line)) {
        Letter& letter = letters[count++];
        letter.device = line.device;
        letter.mount_id = line.id;
        letter.mount_point = keep(line.mount_point);
        letter.fs_type = keep(line.fs_type);
        letter.source = keep(line.source);
    }
}

uint32_t drive_mask()
{
    find_letters(MAX_LETTERED - 1);
    uint32_t mask = 1u << 2;  // C:
    const int shown = table_error != 0 && count < MAX_LETTERED ? count + 1 : count;
    for (int index = 0; index < shown; ++index) {
        mask |= 1u << (3 + index);
    }
    return mask;
}

// Opens a lettered filesystem from its mount point, or through its device
// when the mount point does not lead to it.
static int open_filesystem(const char* mount_point, unsigned mount_id, dev_t device, const char* source,
                           int* fd)
{
    int error = ENAMETOOLONG;
    if (mount_point != nullptr) {
        error = open_mount(mount_point, mount_id, device, fd);
    }
    if (error == MOUNT_COVERED || error == ENAMETOOLONG) {
        if (open_device_source(source, device, fd) == 0) {
            return 0;
        }
    }
    return error;
}

int drive_lookup(char letter, DriveVolume* volume)
{
    const int upper = letter & ~0x20;
    if (upper == 'C') {
        volume->mount_point = "/";
        volume->fs_type = kept(root_fs_type);
        volume->source = kept(root_source);
        volume->device = 0;
        volume->mount_id = 0;
        return 0;
    }
    if (upper < 'D' || upper > 'Z') {
        return ENOENT;
    }
    const int index = upper - 'D';
    find_letters(index);
    if (index >= count) {
        return table_error != 0 ? table_error : ENOENT;
    }
    const Letter& found = letters[index];
    volume->mount_point = kept(found.mount_point);
    volume->fs_type = kept(found.fs_type);
    volume->source = kept(found.source);
    volume->device = found.device;
    volume->mount_id = found.mount_id;
    return 0;
}

int drive_open(char letter, int* fd)
{
    if ((letter & ~0x20) == 'C') {
        return open_path("/", fd);
    }
    DriveVolume volume;
    const int error = drive_lookup(letter, &volume);
    if (error != 0) {
        return error;
    }
    return open_filesystem(volume.mount_point, volume.mount_id, volume.device, volume.source, fd);
}

bool drive_stands_for_more(char letter)
{
    return (letter & ~0x20) == 'Z';
}

// The line the texts of drive_next_more's volume point into.
static MountLine more_line;

bool drive_next_more(DriveVolume* volume, int* error)
{
    find_letters(MAX_LETTERED - 1);
    if (!next_lettered(&more_line)) {
        *error = table_error;
        return false;
    }
    volume->mount_point = more_line.mount_point;
    volume->fs_type = more_line.fs_type;
    volume->source = more_line.source;
    volume->device = more_line.device;
    volume->mount_id = more_line.id;
    return true;
}

int drive_flush_more()
{
    int first = 0;
    int table_failure = 0;
    DriveVolume volume;
    while (drive_next_more(&volume, &table_failure)) {
        int fd = -1;
        int error = open_filesystem(volume.mount_point, volume.mount_id, volume.device, volume.source, &fd);
        if (error == 0) {
            error = flush_target(fd, 0);
            close(fd);
        }
        if (first == 0) {
            first = error;
        }
    }
    return first != 0 ? first : table_failure;
}

/*
 * Reads the mount table only as far as asked and gives its filesystems letters in table order. The
 * first lookup runs start, which finds the root and opens the table; mount_index_next_lettered
 * then moves that one reader forward, and mount_index_find_letters stores what it returns. Texts
 * outlive their line as copies in a fixed pool, named by offset. mount_index_init has to come
 * first, and once done is set no lookup reads on.
 */
#include "platform/linux/flush/mount_index.h"

#include <fcntl.h>

#include <errno.h>
#include <string.h>

#include "platform/linux/flush/lettering.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/system/system_calls.h"

void mount_index_init(MountIndex* index, const char* table_path, const char* sysfs_root)
{
    // Field by field: the buffers are large and not touched until read into.
    index->table_path = table_path;
    index->sysfs_root = sysfs_root;
    index->proc_root = "/proc";
    index->root_given = false;
    index->started = false;
    index->done = false;
    // start closes this reader even when finding the root failed before it was opened, so fd needs
    // a defined value here.
    index->lettering.fd = -1;
    index->scan.fd = -1;
    index->scan.error = 0;
}

void mount_index_use_root(MountIndex* index, dev_t root_device, unsigned root_mount_id)
{
    // Has to be set before the first lookup, since start looks at it once to decide whether to ask
    // "/".
    index->root_given = true;
    index->root = root_device;
    index->root_mount = root_mount_id;
}

// The root's device number as stat gives it, and its mount id, through
// which its line in the table gives the number that the table writes: on a
// btrfs subvolume the two differ.
static int find_root(MountIndex* index)
{
    // O_PATH is enough to identify the root and needs no read permission on it.
    const int fd = system_open("/", O_PATH | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    const int error = mount_id_of(fd, &index->root_mount, &index->root);
    system_close(fd);
    return error;
}

static void start(MountIndex* index)
{
    index->started = true;
    index->done = false;
    index->count = 0;
    index->seen_count = 0;
    index->pool_used = 0;
    index->error = 0;
    index->root_seen = false;
    index->root_fs_type = NOT_KEPT;
    index->root_source = NOT_KEPT;
    if (!index->root_given) {
        index->error = find_root(index);
    }
    if (index->error == 0) {
        index->error = mount_table_open(&index->lettering, index->table_path);
    }
    // With done set, later lookups return false at once, and index->error keeps the reason.
    if (index->error != 0) {
        mount_table_close(&index->lettering);
        index->done = true;
    }
}

size_t keep_in_pool(char* pool, size_t size, size_t* used, const char* text)
{
    if (text == nullptr) {
        return NOT_KEPT;
    }
    const size_t length = strlen(text) + 1;
    // Subtracting cannot wrap, as *used never passes size. With size 10 and 7 used, "ab" takes 3
    // bytes with its NUL, just fits and gets offset 7.
    if (length > size - *used) {
        return NOT_KEPT;
    }
    memcpy(pool + *used, text, length);
    *used += length;
    return *used - length;
}

static size_t keep(MountIndex* index, const char* text)
{
    return keep_in_pool(index->pool, sizeof index->pool, &index->pool_used, text);
}

const char* mount_index_text(const MountIndex* index, size_t offset)
{
    return offset == NOT_KEPT ? nullptr : index->pool + offset;
}

// Whether the filesystem 'device' was lettered already; remembers it if not.
static bool seen_before(MountIndex* index, dev_t device)
{
    for (int i = 0; i < index->seen_count; ++i) {
        if (index->seen[i] == device) {
            return true;
        }
    }
    if (index->seen_count < MAX_SEEN) {
        index->seen[index->seen_count++] = device;
    }
    return false;
}

bool mount_index_next_lettered(MountIndex* index, MountLine* line)
{
    if (!index->started) {
        start(index);
    }
    while (!index->done) {
        if (!mount_table_next(&index->lettering, line)) {
            index->error = mount_table_error(&index->lettering);
            mount_table_close(&index->lettering);
            index->done = true;
            break;
        }
        // Done before the comparisons below, so that from this line on they use the number the
        // table writes; with stat's number, a btrfs root's further mounts would take a letter.
        if (index->root_mount != 0 && line->id == index->root_mount) {
            index->root = line->device;
        }
        const bool at_root = line->mount_point != nullptr && strcmp(line->mount_point, "/") == 0;
        if (at_root && line->device == index->root && !index->root_seen) {
            index->root_seen = true;
            index->root_fs_type = keep(index, line->fs_type);
            index->root_source = keep(index, line->source);
        }
        if (at_root || line->device == index->root || !holds_unwritten_data(*line)) {
            continue;
        }
        // Asked last because it also records the device: a filesystem passed over above, say for a
        // mount at "/", can still get its letter from a later line.
        if (!seen_before(index, line->device)) {
            return true;
        }
    }
    return false;
}

void mount_index_find_letters(MountIndex* index, int wanted)
{
    if (!index->started) {
        start(index);
    }
    MountLine line;
    // A wanted of 0 reads until one letter is held, 22 until all 23 are. The count is tested
    // before the read, because a line read but not stored would be lost to the lookups past the
    // last letter.
    while (index->count <= wanted && index->count < MAX_LETTERED && mount_index_next_lettered(index, &line)) {
        LetteredMount& letter = index->letters[index->count++];
        letter.device = line.device;
        letter.mount_id = line.id;
        letter.mount_point = keep(index, line.mount_point);
        letter.fs_type = keep(index, line.fs_type);
        letter.source = keep(index, line.source);
        // Here, not from the kept type, which a full pool leaves out.
        letter.fuse = is_fuse_filesystem(line.fs_type);
        letter.owner = line.owner;
    }
}

void mount_index_close(MountIndex* index)
{
    // Wherever done was set the table was closed too, so this closes it only once.
    if (index->started && !index->done) {
        mount_table_close(&index->lettering);
        index->done = true;
    }
}

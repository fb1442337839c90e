#include "platform/linux/flush/loop_devices.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

// Whether a sysfs read failed because its loop device went away: a file
// removed (ENOENT), or one removed while it was being read (ENODEV), as a
// loop device detached meanwhile by anything else on the machine is.
static bool gone(int error)
{
    return error == ENOENT || error == ENODEV;
}

// Whether loop device 'name' writes to its backing file.  A read-only one
// (a snap's squashfs) holds nothing of it unwritten, nor does anything
// built on it, and is never opened.  Its attribute gone, it was detached
// and removed since its backing file was read.
static int is_writable(const char* directory, const char* name, bool* writable)
{
    char path[PATH_MAX];
    char text[8] = "";
    int error = format_path(path, sizeof path, "%s/%s/ro", directory, name);
    if (error == 0) {
        error = read_small_file(path, text, sizeof text);
    }
    *writable = error == 0 && strcmp(text, "0") == 0;
    return gone(error) ? 0 : error;
}

// The filesystem that holds the backing file of loop device 'name': the
// loop driver's own answer, which no rename, unlink or mount since the
// file was attached changes, and which no path through other mounts can
// counterfeit.  A user may not open the device (its node is root's and
// the disk group's); its flush then fails as well, and found through the
// path of its backing file it joins the stack so that this failure is
// told, where leaving it out would claim a flush its data never had.
// statx of that path opens nothing and asks no FUSE server for what the
// kernel holds (AT_STATX_DONT_SYNC); it is the file's own path, without
// links, in the namespace of whoever attached it.
static int backing_filesystem(const char* name, dev_t device, const char* backing, dev_t* filesystem)
{
    *filesystem = 0;
    char node[DEVICE_NAME_SIZE + 8];
    int fd = -1;
    int error = format_path(node, sizeof node, "/dev/%s", name);
    if (error == 0) {
        error = open_device_source(node, device, &fd);
    }
    if (error == 0) {
        error = system_loop_backing_device(fd, filesystem) == 0 ? 0 : errno;
        system_close(fd);
        if (error == 0 || error == ENXIO) {
            return 0;  // ENXIO: detached since
        }
        // The driver would not tell: its path has to.
    }
    PathStatus status;
    if (system_path_status(backing, &status) == 0 && !status.block_device) {
        *filesystem = status.device;
    }
    return 0;
}

static int add_loop(const char* directory, const char* name, const char* backing, LoopDevices* loops)
{
    LoopDevice loop;
    loop.node = 0;
    loop.node_name[0] = '\0';
    loop.filesystem = 0;
    char path[PATH_MAX];
    int error = format_path(path, sizeof path, "%s/%s/dev", directory, name);
    if (error == 0) {
        error = read_device_number(path, &loop.device);
    }
    if (error != 0) {
        return gone(error) ? 0 : error;  // removed since its backing file was read
    }
    dev_t node = 0;
    if (strncmp(backing, "/dev/", 5) == 0) {
        if (strlen(backing + 5) < sizeof loop.node_name) {
            snprintf(loop.node_name, sizeof loop.node_name, "%s", backing + 5);
        }
        if (named_block_device(backing, &node) == 0) {
            loop.node = node;
        }
    }
    if (loop.node == 0) {
        bool writable = false;
        error = is_writable(directory, name, &writable);
        if (error == 0 && writable) {
            error = backing_filesystem(name, loop.device, backing, &loop.filesystem);
        }
    }
    if (error != 0 || (loop.node == 0 && loop.node_name[0] == '\0' && major(loop.filesystem) == 0)) {
        return error;
    }
    if (loops->count == MAX_LOOP_DEVICES) {
        return ENOBUFS;
    }
    loops->loops[loops->count++] = loop;
    return 0;
}

int find_loop_devices(const char* sysfs_root, LoopDevices* loops)
{
    loops->count = 0;
    char directory[PATH_MAX];
    int error = format_path(directory, sizeof directory, "%s/block", sysfs_root);
    if (error != 0) {
        return error;
    }
    DIR* listing = system_opendir(directory);
    if (listing == nullptr) {
        return errno;
    }
    int listed = 0;
    char path[PATH_MAX];
    char backing[PATH_MAX];
    for (const dirent* entry = next_entry(listing, &listed); entry != nullptr && error == 0;
         entry = next_entry(listing, &listed)) {
        if (strncmp(entry->d_name, "loop", 4) != 0) {
            continue;
        }
        error = format_path(path, sizeof path, "%s/%s/loop/backing_file", directory, entry->d_name);
        if (error == 0) {
            error = read_small_file(path, backing, sizeof backing);
        }
        if (gone(error)) {
            error = 0;  // not attached, or detached and removed meanwhile
            continue;
        }
        if (error == 0) {
            error = add_loop(directory, entry->d_name, backing, loops);
        }
    }
    system_closedir(listing);
    return error != 0 ? error : listed;
}

bool loop_is_built_on(const LoopDevice& loop, dev_t device, const char* name)
{
    return loop.node == device || strcmp(loop.node_name, name) == 0 || loop.filesystem == device;
}

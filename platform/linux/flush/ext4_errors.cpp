#include "platform/linux/flush/ext4_errors.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/flush/device_stack.h"
#include "platform/linux/flush/superblock.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/sysfs_files.h"

// Answers to a write that changes nothing from a filesystem that would take it.
static bool probe_taken(int probe)
{
    return probe == 0 || probe == ENODATA || probe == EEXIST;
}

// Refusals that say the filesystem takes no writes now: the aborted
// journal's EROFS, a shut down filesystem's EIO.
static bool probe_refused(int probe)
{
    return probe == EROFS || probe == EIO;
}

int ext4_stopped_by_error(const Ext4Errors& errors)
{
    if (errors.emergency_ro) {
        return EROFS;
    }
    if (errors.count == 0 || probe_taken(errors.probe)) {
        return 0;
    }
    if (probe_refused(errors.probe)) {
        return errors.probe;
    }
    if (errors.errors_continue) {
        return 0;
    }
    long long since = errors.super_mounted;
    if (since == 0) {
        since = errors.mount_started != 0 ? errors.mount_started : errors.boot;
    }
    return errors.last_error >= since ? EROFS : 0;
}

// A whole decimal number that is the whole text.
static bool parse_number(const char* text, long long* number)
{
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0) {
        return false;
    }
    *number = value;
    return true;
}

static int read_number(const char* path, long long* number)
{
    char text[32];
    const int error = read_small_file(path, text, sizeof text);
    if (error != 0) {
        return error;
    }
    return parse_number(text, number) ? 0 : EIO;
}

// Whether 'option' is one of the lines of 'options'.
static bool has_option(const char* options, const char* option)
{
    const size_t length = strlen(option);
    for (const char* at = options; at != nullptr && *at != '\0';) {
        const char* end = strchr(at, '\n');
        const size_t size = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (size == length && strncmp(at, option, length) == 0) {
            return true;
        }
        at = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

// The start of process 'pid', in clock ticks since the machine started:
// the 22nd field of /proc/PID/stat, the name in parentheses before it.
static bool process_start(const char* proc_root, long long pid, long long* ticks)
{
    char path[96];
    char text[1024];
    if (format_path(path, sizeof path, "%s/%lld/stat", proc_root, pid) != 0 ||
        read_small_file(path, text, sizeof text) != 0) {
        return false;
    }
    const char* at = strrchr(text, ')');
    for (int field = 2; at != nullptr && field < 22; ++field) {
        at = strchr(at + 1, ' ');
    }
    if (at == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(at + 1, &end, 10);
    if (end == at + 1 || (*end != ' ' && *end != '\0') || errno != 0 || value < 0) {
        return false;
    }
    *ticks = value;
    return true;
}

// When this mount began and when the machine did, in seconds since the
// epoch.  The journal's thread starts as the filesystem is mounted, so
// its start is the mount's; without a journal, or with its thread in no
// process namespace of ours (its number reads 0), only the machine's start
// is known.  Whole seconds, rounded down, so that an error in the mount's
// own second counts as during it.
static void find_starts(const MountIndex* index, const char* journal_task, Ext4Errors* errors)
{
    struct timespec real = {};
    struct timespec boot = {};
    if (system_clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        system_clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return;
    }
    const long long boot_ns =
        (static_cast<long long>(real.tv_sec) - boot.tv_sec) * 1000000000LL + (real.tv_nsec - boot.tv_nsec);
    errors->boot = boot_ns / 1000000000LL;
    long long pid = 0;
    long long ticks = 0;
    const long hertz = sysconf(_SC_CLK_TCK);
    if (hertz > 0 && parse_number(journal_task, &pid) && pid > 0 &&
        process_start(index->proc_root, pid, &ticks)) {
        errors->mount_started = (boot_ns + ticks * (1000000000LL / hertz)) / 1000000000LL;
    }
}

// Asks the filesystem for a write that changes nothing, through a
// descriptor on one of its mounts that takes writes; a read-only mount
// would refuse it for its own sake.
static int probe_writes(int filesystem)
{
    struct statvfs mount;
    if (filesystem < 0 || system_fstatvfs(filesystem, &mount) != 0 || (mount.f_flag & ST_RDONLY) != 0) {
        return PROBE_NOT_MADE;
    }
    return system_probe_writes(filesystem, PROBE_BOUND_MS);
}

// The superblock's time of this mount, where the device can be read.
static long long superblock_mount_time(const MountIndex* index, dev_t device, int device_fd)
{
    int fd = device_fd;
    if (fd < 0 && open_block_device(index->sysfs_root, device, &fd) != 0) {
        return 0;
    }
    long long mounted = 0;
    if (read_ext4_mount_time(fd, &mounted) != 0) {
        mounted = 0;
    }
    if (fd != device_fd) {
        system_close(fd);
    }
    return mounted;
}

int check_ext4_not_stopped(const MountIndex* index, dev_t device, int filesystem, int device_fd)
{
    // ext4 is always on a block device; an anonymous number has none.
    if (major(device) == 0) {
        return 0;
    }
    char name[DEVICE_NAME_SIZE];
    int error = block_device_name(index->sysfs_root, device, name, sizeof name);
    if (error == ENOENT) {
        return 0;
    }
    char path[DEVICE_NAME_SIZE + 128];
    long long count = 0;
    if (error == 0) {
        error = format_path(path, sizeof path, "%s/fs/ext4/%s/errors_count", index->sysfs_root, name);
    }
    if (error == 0) {
        error = read_number(path, &count);
        if (error == ENOENT) {
            return 0;  // no ext4 is mounted from it
        }
    }
    if (error != 0 || count == 0) {
        return error;
    }
    Ext4Errors errors = {};
    errors.count = static_cast<unsigned long>(count);
    error = format_path(path, sizeof path, "%s/fs/ext4/%s/last_error_time", index->sysfs_root, name);
    if (error == 0) {
        error = read_number(path, &errors.last_error);
    }
    char options[4096];
    if (error == 0) {
        error = format_path(path, sizeof path, "%s/fs/ext4/%s/options", index->proc_root, name);
    }
    if (error == 0) {
        error = read_small_file(path, options, sizeof options);
    }
    if (error != 0) {
        return error;
    }
    errors.errors_continue = has_option(options, "errors=continue");
    errors.emergency_ro = has_option(options, "emergency_ro");
    char journal[32] = "";
    if (format_path(path, sizeof path, "%s/fs/ext4/%s/journal_task", index->sysfs_root, name) != 0 ||
        read_small_file(path, journal, sizeof journal) != 0) {
        journal[0] = '\0';
    }
    // Without a journal a write starts nothing that an error stops before
    // 6.6 (the writeback alone refuses): only a journal's refusal tells.
    const bool journaled = journal[0] != '\0' && strcmp(journal, "<none>") != 0;
    errors.probe = errors.emergency_ro || !journaled ? PROBE_NOT_MADE : probe_writes(filesystem);
    if (!probe_taken(errors.probe) && !probe_refused(errors.probe)) {
        // No write could tell: the error's time against this mount's.
        errors.super_mounted = superblock_mount_time(index, device, device_fd);
        if (errors.super_mounted == 0) {
            find_starts(index, journal, &errors);
        }
    }
    return ext4_stopped_by_error(errors);
}

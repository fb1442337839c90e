/*
 * Reads small text files and builds paths in the caller's buffers, handing failures back as errno
 * values. Device numbers go both ways: read_device_number parses one from a file's text, and
 * device_path writes one into a path.
 */
#include "platform/linux/text/sysfs_files.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/mount_table.h"

int format_path(char* path, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(path, size, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole path needs without its NUL, so a length equal to size
    // is already a cut path.
    return length < 0 || static_cast<size_t>(length) >= size ? ENAMETOOLONG : 0;
}

int read_small_file(const char* path, char* text, size_t size)
{
    text[0] = '\0';
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return errno;
    }
    ssize_t count = 0;
    do {
        // A single read: a file longer than size - 1 bytes is cut without an error, and the last
        // byte is left for the NUL.
        count = read(fd, text, size - 1);
    } while (count < 0 && errno == EINTR);
    // Saved at once, since close may change errno.
    const int error = errno;
    close(fd);
    if (count < 0) {
        return error;
    }
    size_t length = static_cast<size_t>(count);
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    text[length] = '\0';
    return 0;
}

int read_device_number(const char* path, dev_t* device)
{
    char text[MOUNT_NUMBER_SIZE];
    const int error = read_small_file(path, text, sizeof text);
    if (error != 0) {
        return error;
    }
    const char* after = nullptr;
    return parse_device_number(text, 10, '\0', device, &after) ? 0 : EIO;
}

int device_path(const char* sysfs_root, dev_t device, const char* rest, char* path, size_t size)
{
    return format_path(path, size, "%s/dev/block/%u:%u%s", sysfs_root, major(device), minor(device), rest);
}

const struct dirent* next_entry(DIR* listing, int* error)
{
    for (;;) {
        // Null stands for both the end and a failure; clearing errno before each call keeps an
        // older value from looking like a failure.
        errno = 0;
        const struct dirent* entry = system_readdir(listing);
        if (entry == nullptr) {
            *error = errno;
            return nullptr;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            return entry;
        }
    }
}

int has_attribute(const char* path, bool* present)
{
    *present = access(path, F_OK) == 0;
    // The order matters: errno says something about this call only when access failed.
    return *present || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

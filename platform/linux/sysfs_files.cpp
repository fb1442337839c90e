/*
 * Builds paths into caller-owned buffers, reads one-value files through them and turns the
 * kernel's text into device numbers and names. Reading a device number chains two steps: the
 * file's text is fetched with its line feed cut off, then parsed up to the terminating NUL. Most
 * failures come back as errno values, while the two text parsers answer true or false. No state is
 * kept between calls.
 */
#include "platform/linux/sysfs_files.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/mount_table.h"
#include "platform/linux/system_calls.h"

int format_path(char* path, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(path, size, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs, without its NUL, so a length equal to
    // size has already lost its last character.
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
        // One successful read counts as the whole file: content past size - 1 bytes is left out
        // without an error. The byte held back is for the NUL.
        count = read(fd, text, size - 1);
    } while (count < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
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
    // The NUL as end character works because the line feed is already gone; other trailing text
    // gives EIO.
    return parse_device_number(text, 10, '\0', device, &after) ? 0 : EIO;
}

// One number of at least one digit of 'base', within 32 bits, up to 'end'.
static bool parse_part(const char* text, int base, char end, unsigned* number, const char** after)
{
    // strtoul would skip leading blanks and take a sign, so the first character is checked here.
    const bool digit = (*text >= '0' && *text <= '9') ||
                       (base == 16 && ((*text >= 'a' && *text <= 'f') || (*text >= 'A' && *text <= 'F')));
    if (!digit) {
        return false;
    }
    char* stop = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &stop, base);
    if (errno != 0 || *stop != end || value > 0xffffffffUL) {
        return false;
    }
    *number = static_cast<unsigned>(value);
    *after = stop;
    return true;
}

bool parse_device_number(const char* text, int base, char end, dev_t* device, const char** after)
{
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char* colon = nullptr;
    // colon is set only once the first part has parsed, so the order matters. *device stays
    // untouched on failure.
    if (!parse_part(text, base, ':', &major_number, &colon) ||
        !parse_part(colon + 1, base, end, &minor_number, after)) {
        return false;
    }
    *device = makedev(major_number, minor_number);
    return true;
}

int device_path(const char* sysfs_root, dev_t device, const char* rest, char* path, size_t size)
{
    return format_path(path, size, "%s/dev/block/%u:%u%s", sysfs_root, major(device), minor(device), rest);
}

static bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

bool unescape_name(const char* text, size_t length, char* name, size_t size)
{
    size_t out = 0;
    for (size_t in = 0; in < length;) {
        // Keeps one byte free for the NUL.
        if (out + 1 >= size) {
            return false;
        }
        // A first digit of at most 3 keeps the value within a byte. "\040" gives 4 << 3 = 32, a
        // blank; a backslash without three such digits is copied as it stands.
        if (text[in] == '\\' && in + 3 < length && text[in + 1] >= '0' && text[in + 1] <= '3' &&
            is_octal(text[in + 2]) && is_octal(text[in + 3])) {
            name[out] = static_cast<char>(((text[in + 1] - '0') << 6) | ((text[in + 2] - '0') << 3) |
                                          (text[in + 3] - '0'));
            if (name[out] == '\0') {
                return false;
            }
            in += 4;
        } else {
            name[out] = text[in++];
        }
        ++out;
    }
    name[out] = '\0';
    return true;
}

const struct dirent* next_entry(DIR* listing, int* error)
{
    for (;;) {
        // readdir returns null both at the end and on failure; errno cleared before each call
        // tells them apart, and *error becomes 0 at the end.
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
    // A missing parent directory, or a path component that is no directory, also counts as absence
    // and returns 0.
    return *present || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

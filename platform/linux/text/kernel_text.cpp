/*
 * Turns text already in memory into device numbers, plain names and a yes or no on process
 * entries. Failure is a plain false, and the caller passes the base and end character that suit
 * its source. The functions share no state, though number parsing overwrites errno.
 */
#include "platform/linux/text/kernel_text.h"

#include <sys/sysmacros.h>

#include <errno.h>
#include <stdlib.h>

// One number of at least one digit of 'base', within 32 bits, up to 'end'.
static bool parse_part(const char* text, int base, char end, unsigned* number, const char** after)
{
    // Without this check strtoul would accept " 8" or "-8", since it skips blanks and takes a
    // sign.
    const bool digit = (*text >= '0' && *text <= '9') ||
                       (base == 16 && ((*text >= 'a' && *text <= 'f') || (*text >= 'A' && *text <= 'F')));
    if (!digit) {
        return false;
    }
    char* stop = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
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
    // In base 16 "08:11" gives major 8 and minor 17, the same device as "8:17" in base 10.
    if (!parse_part(text, base, ':', &major_number, &colon) ||
        !parse_part(colon + 1, base, end, &minor_number, after)) {
        return false;
    }
    *device = makedev(major_number, minor_number);
    return true;
}

static bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

bool unescape_name(const char* text, size_t length, char* name, size_t size)
{
    size_t out = 0;
    for (size_t in = 0; in < length;) {
        if (out + 1 >= size) {
            return false;
        }
        // Each escape shrinks four bytes to one, so writing never overtakes reading and the name
        // can be unescaped in place.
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

bool is_process_entry(const char* name)
{
    // The loop below would let an empty name through as all digits.
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

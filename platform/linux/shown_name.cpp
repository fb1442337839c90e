/*
 * Copies a name into the caller's buffer, with control bytes and backslashes as octal escapes.
 */
#include "platform/linux/shown_name.h"

#include <stdio.h>

bool is_escaped_in_names(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and pass as control bytes.
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || byte == '\\';
}

const char* shown_name(const char* name, char* text, size_t size)
{
    if (name == nullptr) {
        name = "?";
    }
    size_t at = 0;
    for (; *name != '\0'; ++name) {
        const bool escaped = is_escaped_in_names(*name);
        const size_t need = escaped ? 4 : 1;
        // Keeps a byte for the NUL and never splits an escape: a tab needs size 5 for \011. Size
        // must be at least 1.
        if (at + need >= size) {
            break;
        }
        if (escaped) {
            snprintf(text + at, size - at, "\\%03o", static_cast<unsigned char>(*name));
        } else {
            text[at] = *name;
        }
        at += need;
    }
    text[at] = '\0';
    return text;
}

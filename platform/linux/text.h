// Comparisons of short NUL-terminated texts: mount table fields, fixed
// prefixes.  They are written here rather than taken from the C library
// because every C library function the program calls is one more symbol
// that the dynamic loader binds before main runs (the program is linked
// with -z now), and these texts are a few bytes long.
#ifndef TARNU_PLATFORM_LINUX_TEXT_H
#define TARNU_PLATFORM_LINUX_TEXT_H

inline bool text_equal(const char* text, const char* other)
{
    for (; *text == *other; ++text, ++other) {
        if (*text == '\0') {
            return true;
        }
    }
    return false;
}

// What follows 'prefix' in 'text', or null when text does not begin with it.
inline const char* text_after(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return nullptr;
        }
    }
    return text;
}

#endif

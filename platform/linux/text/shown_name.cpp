/*
 * Writes names as printable text into the caller's buffer, in two styles: shown_name puts octal
 * escapes in place of control bytes and backslashes, while quoted_name adds shell quotes where
 * they are needed. Where escapes are written, a piece that does not fit ends the text, so no
 * escape is cut in half. Bytes from 0x80 up pass unchanged.
 */
#include "platform/linux/text/shown_name.h"

#include <stdio.h>
#include <string.h>

bool is_escaped_in_names(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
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
        // Keeps a byte for the NUL: with size 5 one escape fits, then 4 + 1 >= 5 stops the loop.
        // The size must be at least 1.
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

// What a shell reads apart: a name with one of these is quoted.
static bool needs_quotes(const char* name)
{
    // An empty name would vanish as a word; '~' and '#' count only in first place, so "a~b" stays
    // bare.
    if (*name == '\0' || *name == '~' || *name == '#') {
        return true;
    }
    for (const char* at = name; *at != '\0'; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7f || strchr(" !\"$&'()*;<=>?[\\]^`{|}", byte) != nullptr) {
            return true;
        }
    }
    return false;
}

// The C escape of a control character, as $'...' writes it.
static void control_escape(unsigned char byte, char* escape, size_t size)
{
    static const char letters[] = "abtnvfr";  // \a (7) to \r (13)
    // Byte 10 picks letters[3] and gives \n; byte 27 has no letter here and gives \033.
    if (byte >= 7 && byte <= 13) {
        snprintf(escape, size, "\\%c", letters[byte - 7]);
    } else {
        snprintf(escape, size, "\\%03o", byte);
    }
}

const char* quoted_name(const char* name, bool always, char* text, size_t size)
{
    if (name == nullptr) {
        name = "?";
    }
    if (!always && !needs_quotes(name)) {
        snprintf(text, size, "%s", name);
        return text;
    }
    // A quote, and nothing a double-quoted word reads: double quotes.
    bool plain = strchr(name, '\'') != nullptr && strpbrk(name, "\"$`\\!") == nullptr;
    for (const char* at = name; plain && *at != '\0'; ++at) {
        plain = static_cast<unsigned char>(*at) >= 0x20 && *at != 0x7f;
    }
    if (plain) {
        const int length = snprintf(text, size, "\"%s\"", name);
        if (length < 0 || static_cast<size_t>(length) >= size) {
            // Two quotes and the NUL take 3 bytes, so size 10 keeps 7 bytes of the name and still
            // closes the quotes.
            snprintf(text, size, "\"%.*s\"", static_cast<int>(size > 3 ? size - 3 : 0), name);
        }
        return text;
    }
    // Room is kept for the closing quote and the NUL.
    size_t at = 0;
    const auto put = [&](const char* piece) {
        const size_t length = strlen(piece);
        // With size 6, three plain bytes fit after the opening quote; a fourth would need 4 + 1 +
        // 2 = 7.
        if (at + length + 2 > size) {
            return false;
        }
        memcpy(text + at, piece, length);
        at += length;
        return true;
    };
    if (size < 3) {
        text[0] = '\0';
        return text;
    }
    text[at++] = '\'';
    for (const char* next = name; *next != '\0'; ++next) {
        const unsigned char byte = static_cast<unsigned char>(*next);
        char piece[16];
        if (byte == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            snprintf(piece, sizeof piece, "'\\''");
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            control_escape(byte, escape, sizeof escape);
            snprintf(piece, sizeof piece, "'$'%s''", escape);
        } else {
            piece[0] = *next;
            piece[1] = '\0';
        }
        if (!put(piece)) {
            break;
        }
    }
    text[at++] = '\'';
    text[at] = '\0';
    return text;
}

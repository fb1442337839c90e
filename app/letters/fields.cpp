// The two ways tarnu-letters writes a name: as the kernel's tables do, and
// as a JSON string.
#include "app/letters/fields.h"

#include <stdio.h>

#include "platform/linux/text/shown_name.h"

// A field as the kernel's own tables write it, so that every line splits at
// its spaces whatever the names hold.
void print_field(const char* text)
{
    if (text == nullptr || *text == '\0') {
        fputs(" -", stdout);
        return;
    }
    putchar(' ');
    for (; *text != '\0'; ++text) {
        if (*text == ' ' || is_escaped_in_names(*text)) {
            printf("\\%03o", static_cast<unsigned char>(*text));
        } else {
            putchar(*text);
        }
    }
}

// The length of the UTF-8 sequence that begins 'text', 0 for none (a byte
// of another encoding, an overlong or cut sequence).
static int utf8_length(const unsigned char* text)
{
    int length = 0;
    unsigned minimum = 0;
    if (text[0] >= 0xc2 && text[0] <= 0xdf) {
        length = 2;
        minimum = 0x80;
    } else if (text[0] >= 0xe0 && text[0] <= 0xef) {
        length = 3;
        minimum = 0x800;
    } else if (text[0] >= 0xf0 && text[0] <= 0xf4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    unsigned code = text[0] & (0x7fu >> length);
    for (int i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (text[i] & 0x3fu);
    }
    return code >= minimum && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? length : 0;
}

// A JSON string (RFC 8259) of a name as the kernel holds it, or null for
// one not kept: a byte that is no UTF-8 becomes U+FFFD, which no JSON
// reader refuses.
void print_json(const char* key, const char* text)
{
    printf(", \"%s\": ", key);
    if (text == nullptr || *text == '\0') {
        fputs("null", stdout);
        return;
    }
    putchar('"');
    for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != '\0';) {
        if (*at == '"' || *at == '\\') {
            printf("\\%c", *at++);
        } else if (*at < 0x20 || *at == 0x7f) {
            printf("\\u%04x", *at++);
        } else if (*at < 0x80) {
            putchar(*at++);
        } else if (const int length = utf8_length(at); length != 0) {
            fwrite(at, 1, static_cast<size_t>(length), stdout);
            at += length;
        } else {
            fputs("\\ufffd", stdout);
            ++at;
        }
    }
    putchar('"');
}

// The two ways tarnu-letters writes a name: as the kernel's tables do, and
// as a JSON string; and the columns a user names.
#include "app/letters/fields.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/linux/text/shown_name.h"

// Turns a user's column list into LetterColumn values and writes names in two spellings. This
// table serves both directions: parse_columns searches it for a name and takes the index as the
// column, and column_key reads the name at an index, so its entries must stand in the enum's
// order. print_field and print_json treat null and empty text alike, as a value not known.
static const char* const column_keys[COLUMN_COUNT] = {
    "letter", "mountpoint", "fstype", "source", "drive", "description", "size",
    "rm",     "hotplug",    "tran",   "vendor", "model", "serial",
};

const char* column_key(LetterColumn column)
{
    return column_keys[column];
}

int parse_columns(const char* list, LetterColumn* columns, const char** bad, int* bad_length)
{
    int count = 0;
    // The list is read in place, without a copy. The loop's ++name steps past the comma that name
    // was set to, so "size," goes round once more with length 0 and is refused as an empty name.
    for (const char* name = list;; ++name) {
        const char* comma = strchr(name, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - name) : strlen(name);
        int found = -1;
        for (int column = 0; column < COLUMN_COUNT && length > 0; ++column) {
            // Equal length is required first, so "si" does not pass for "size".
            if (strlen(column_keys[column]) == length &&
                strncasecmp(name, column_keys[column], length) == 0) {
                found = column;
            }
        }
        if (found < 0) {
            *bad = name;
            *bad_length = static_cast<int>(length);
            return -1;
        }
        // Tested before the store: a 33rd valid name returns -2 and nothing is written past
        // columns[31].
        if (count == MAX_COLUMNS) {
            return -2;
        }
        columns[count++] = static_cast<LetterColumn>(found);
        if (comma == nullptr) {
            return count;
        }
        name = comma;
    }
}

void print_field(FILE* out, const char* text)
{
    if (text == nullptr || *text == '\0') {
        fputc('-', out);
        return;
    }
    for (; *text != '\0'; ++text) {
        if (*text == ' ' || is_escaped_in_names(*text)) {
            fprintf(out, "\\%03o", static_cast<unsigned char>(*text));
        } else {
            fputc(*text, out);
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
    // The mask keeps the lead byte's own bits: 0x1f, 0x0f or 0x07 for length 2, 3 or 4. E2 82 AC
    // gives 0x2, then 0x82, then 0x20ac.
    unsigned code = text[0] & (0x7fu >> length);
    for (int i = 1; i < length; ++i) {
        // The closing NUL fails this test too, so a cut sequence is never read past its end.
        if ((text[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (text[i] & 0x3fu);
    }
    return code >= minimum && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? length : 0;
}

// A JSON string (RFC 8259) of a name as the kernel holds it.
void print_json(FILE* out, const char* text)
{
    if (text == nullptr || *text == '\0') {
        fputs("null", out);
        return;
    }
    fputc('"', out);
    for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != '\0';) {
        if (*at == '"' || *at == '\\') {
            fprintf(out, "\\%c", *at++);
        } else if (*at < 0x20 || *at == 0x7f) {
            fprintf(out, "\\u%04x", *at++);
        } else if (*at < 0x80) {
            fputc(*at++, out);
        } else if (const int length = utf8_length(at); length != 0) {
            fwrite(at, 1, static_cast<size_t>(length), out);
            at += length;
        } else {
            // One byte is passed over, not the whole failed sequence: E2 82 41 gives two U+FFFD
            // and then "A".
            fputs("\\ufffd", out);
            ++at;
        }
    }
    fputc('"', out);
}

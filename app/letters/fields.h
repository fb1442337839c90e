// The fields of tarnu-letters' lines, and the columns a user can choose.
#ifndef TARNU_APP_LETTERS_FIELDS_H
#define TARNU_APP_LETTERS_FIELDS_H

#include <stdio.h>

// The columns, named as lsblk names its own (SIZE, RM, HOTPLUG, TRAN,
// VENDOR, MODEL, SERIAL), each a JSON key in lower case.
enum LetterColumn {
    COLUMN_LETTER,
    COLUMN_MOUNTPOINT,
    COLUMN_FSTYPE,
    COLUMN_SOURCE,
    COLUMN_DRIVE,
    COLUMN_DESCRIPTION,
    COLUMN_SIZE,
    COLUMN_RM,
    COLUMN_HOTPLUG,
    COLUMN_TRAN,
    COLUMN_VENDOR,
    COLUMN_MODEL,
    COLUMN_SERIAL,
    COLUMN_COUNT
};

constexpr int MAX_COLUMNS = 32;

// The key of a column in JSON, "mountpoint".
const char* column_key(LetterColumn column);

// Reads a comma-separated list of column names in any case ("NAME,size")
// into 'columns'.  Returns the count, or -1 with *bad and *bad_length the
// name that is none (an empty one too), or -2 for more than MAX_COLUMNS.
int parse_columns(const char* list, LetterColumn* columns, const char** bad, int* bad_length);

// The field as the kernel's own tables write it, so that every line
// splits at its spaces whatever the names hold: a space, a backslash or a
// control character in octal, an empty or unkept field as "-".
void print_field(FILE* out, const char* text);

// The name as a JSON string (RFC 8259), or null for one not kept: a byte
// that is no UTF-8 becomes U+FFFD, which no JSON reader refuses.
void print_json(FILE* out, const char* text);

#endif

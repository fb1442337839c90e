#include "platform/linux/mount_line.h"

#include <sys/sysmacros.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Whether the whole field was kept.
static bool field_fits(const MountField* field)
{
    return field->length < field->size;
}

// Reads the decimal number that makes up 'text' up to 'end'; false when
// there is none or it does not fit.
static bool parse_number(const char* text, char end, unsigned* number)
{
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* after = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &after, 10);
    if (errno != 0 || *after != end || value > 0xffffffffUL) {
        return false;
    }
    *number = static_cast<unsigned>(value);
    return true;
}

// The table writes space, tab, line feed and backslash as \ooo.  False for
// an escaped NUL, which no mount table holds and which would cut the text.
static bool unescape(char* text)
{
    text = strchr(text, '\\');
    if (text == nullptr) {
        return true;
    }
    char* out = text;
    for (const char* in = text; *in != '\0'; ++out) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
            in[3] <= '7') {
            *out = static_cast<char>(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            if (*out == '\0') {
                return false;
            }
            in += 4;
        } else {
            *out = *in;
            ++in;
        }
    }
    *out = '\0';
    return true;
}

static bool starts_read_only(const MountField* options)
{
    const char* text = options->text;
    return text[0] == 'r' && text[1] == 'o' && (text[2] == ',' || options->length == 2);
}

// Turns the fields of a whole line into *line; false when it is no mount
// line.
bool mount_line_finish(const MountTable* table, MountLine* line)
{
    if (!table->after_dash || table->after_fields < 3 || !field_fits(&table->id_text) ||
        !field_fits(&table->device_text) || table->mount_point.length == 0 || table->fs_type.length == 0) {
        return false;
    }
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char* colon = strchr(table->device_text.text, ':');
    if (!parse_number(table->id_text.text, '\0', &line->id) || colon == nullptr ||
        !parse_number(table->device_text.text, ':', &major_number) ||
        !parse_number(colon + 1, '\0', &minor_number)) {
        return false;
    }
    line->device = makedev(major_number, minor_number);
    line->mount_point = nullptr;
    if (field_fits(&table->mount_point)) {
        if (!unescape(table->mount_point.text)) {
            return false;
        }
        line->mount_point = table->mount_point.text;
    }
    line->fs_type = field_fits(&table->fs_type) ? table->fs_type.text : nullptr;
    line->source = nullptr;
    if (field_fits(&table->source)) {
        if (!unescape(table->source.text)) {
            return false;
        }
        line->source = table->source.text;
    }
    // The kernel writes "ro" or "rw" first, in the mount's options and in
    // the superblock's.
    line->read_only = starts_read_only(&table->super_options);
    line->mount_read_only = starts_read_only(&table->mount_options);
    return true;
}

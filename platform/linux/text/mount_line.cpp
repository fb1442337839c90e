#include "platform/linux/text/mount_line.h"

#include "platform/linux/text/kernel_text.h"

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

// The table writes space, tab, line feed and backslash as \ooo: unescaped
// in place.  False for an escaped NUL, which no mount table holds.
static bool unescape(const MountField* field)
{
    return strchr(field->text, '\\') == nullptr ||
           unescape_name(field->text, strlen(field->text), field->text, field->size);
}

static bool starts_read_only(const MountField* options)
{
    const char* text = options->text;
    return text[0] == 'r' && text[1] == 'o' && (text[2] == ',' || options->length == 2);
}

// FUSE writes its mount's user_id among the superblock's options, after
// what a security module writes there (a label): the last one is FUSE's.
// Options cut short name no owner, whatever their kept part shows: the
// one read could be a label's, the kernel's own past the cut.
static unsigned owner_of(const MountField* options)
{
    static const char key[] = ",user_id=";
    if (!field_fits(options)) {
        return NO_OWNER;
    }
    const char* last = nullptr;
    for (const char* at = strstr(options->text, key); at != nullptr; at = strstr(at + 1, key)) {
        last = at;
    }
    if (last == nullptr) {
        return NO_OWNER;
    }
    const char* value = last + sizeof key - 1;
    unsigned owner = NO_OWNER;
    if (!parse_number(value, strchr(value, ',') != nullptr ? ',' : '\0', &owner)) {
        return NO_OWNER;
    }
    return owner;
}

// Turns the fields of a whole line into *line; false when it is no mount
// line.
bool mount_line_finish(const MountTable* table, MountLine* line)
{
    if (!table->after_dash || table->after_fields < 3 || !field_fits(&table->id_text) ||
        !field_fits(&table->device_text) || table->mount_point.length == 0 || table->fs_type.length == 0) {
        return false;
    }
    const char* after = nullptr;
    if (!parse_number(table->id_text.text, '\0', &line->id) ||
        !parse_device_number(table->device_text.text, 10, '\0', &line->device, &after)) {
        return false;
    }
    line->mount_point = nullptr;
    if (field_fits(&table->mount_point)) {
        if (!unescape(&table->mount_point)) {
            return false;
        }
        line->mount_point = table->mount_point.text;
    }
    line->fs_type = field_fits(&table->fs_type) ? table->fs_type.text : nullptr;
    line->source = nullptr;
    if (field_fits(&table->source)) {
        if (!unescape(&table->source)) {
            return false;
        }
        line->source = table->source.text;
    }
    // The kernel writes "ro" or "rw" first, in the mount's options and in
    // the superblock's.
    line->read_only = starts_read_only(&table->super_options);
    line->mount_read_only = starts_read_only(&table->mount_options);
    line->super_options = field_fits(&table->super_options) ? table->super_options.text : nullptr;
    line->owner = owner_of(&table->super_options);
    return true;
}

#include "platform/linux/text/mount_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/text/mount_line.h"

// The fields of a line: id, parent, major:minor, root, mount point, mount
// options, optional fields up to "-", then type, source and the
// filesystem's own options.  The line is taken a field at a time, so that a
// line of any length keeps its place; each field kept has a buffer of its
// own, and one that does not fit it is only marked as cut.
constexpr int FIRST_OPTIONAL_FIELD = 6;

static void start_field(MountField* field, char* area, size_t size)
{
    field->text = area;
    field->size = size;
    field->length = 0;
}

// Where the next field of the line goes.
static MountField* field_for(MountTable* table)
{
    if (table->after_dash) {
        switch (table->after_fields) {
            case 0:
                return &table->fs_type;
            case 1:
                return &table->source;
            case 2:
                return &table->super_options;
            default:
                break;
        }
    } else {
        switch (table->field) {
            case 0:
                return &table->id_text;
            case 2:
                return &table->device_text;
            case 4:
                return &table->mount_point;
            case 5:
                return &table->mount_options;
            default:
                break;
        }
    }
    table->skipped.length = 0;
    return &table->skipped;
}

static void begin_line(MountTable* table)
{
    table->field = 0;
    table->after_dash = false;
    table->after_fields = 0;
    table->line_open = false;
    start_field(&table->id_text, table->id_area, sizeof table->id_area);
    start_field(&table->device_text, table->device_area, sizeof table->device_area);
    start_field(&table->mount_point, table->mount_point_area, sizeof table->mount_point_area);
    start_field(&table->fs_type, table->fs_type_area, sizeof table->fs_type_area);
    start_field(&table->source, table->source_area, sizeof table->source_area);
    start_field(&table->mount_options, table->mount_options_area, sizeof table->mount_options_area);
    start_field(&table->super_options, table->super_area, sizeof table->super_area);
    start_field(&table->skipped, table->skipped_area, sizeof table->skipped_area);
    table->current = field_for(table);
}

int mount_table_open(MountTable* table, const char* path)
{
    table->error = 0;
    table->ended = false;
    table->any_data = false;
    table->start = 0;
    table->end = 0;
    table->buffer[0] = '\0';
    begin_line(table);
    // No descriptor is marked close-on-exec: Tarnu starts no program.
    table->fd = open(path, O_RDONLY);
    if (table->fd < 0) {
        table->error = errno;
        table->ended = true;
    }
    return table->error;
}

void mount_table_close(MountTable* table)
{
    if (table->fd >= 0) {
        close(table->fd);
        table->fd = -1;
    }
}

int mount_table_error(const MountTable* table)
{
    return table->error;
}

int mount_table_find(MountTable* table, const char* path, MountLineWanted wanted, void* context,
                     MountLine* line, bool* found)
{
    *found = false;
    int error = mount_table_open(table, path);
    while (error == 0 && !*found && mount_table_next(table, line)) {
        *found = wanted(line, context);
    }
    if (error == 0 && !*found) {
        error = mount_table_error(table);
    }
    mount_table_close(table);
    return error;
}

// Refills the buffer, which has been used up.
static void read_more(MountTable* table)
{
    ssize_t count = 0;
    do {
        count = read(table->fd, table->buffer, MOUNT_TABLE_READ_SIZE);
    } while (count < 0 && errno == EINTR);
    table->start = 0;
    table->end = count > 0 ? static_cast<size_t>(count) : 0;
    table->buffer[table->end] = '\0';
    if (count < 0) {
        table->error = errno;
    } else if (count == 0) {
        table->ended = true;
        if (!table->any_data) {
            table->error = EIO;
        }
    } else {
        table->any_data = true;
        // The kernel writes no NUL into the table; one means that this is
        // no mount table, and it would end the search for a field's end.
        if (memchr(table->buffer, '\0', table->end) != nullptr) {
            table->error = EIO;
        }
    }
    if (table->ended || table->error != 0) {
        mount_table_close(table);
    }
}

// Adds what fits of 'count' bytes to the current field; its length counts
// them all.
static void take(MountTable* table, const char* bytes, size_t count)
{
    MountField* field = table->current;
    if (field->length < field->size - 1) {
        const size_t room = field->size - 1 - field->length;
        memcpy(field->text + field->length, bytes, count < room ? count : room);
    }
    field->length += count;
}

static bool fits(const MountField* field)
{
    return field->length < field->size;
}

static void end_field(MountTable* table)
{
    MountField* field = table->current;
    field->text[fits(field) ? field->length : field->size - 1] = '\0';
    if (table->after_dash) {
        ++table->after_fields;
    } else if (table->field >= FIRST_OPTIONAL_FIELD && field->length == 1 && field->text[0] == '-') {
        table->after_dash = true;
    }
    if (table->field < FIRST_OPTIONAL_FIELD) {
        ++table->field;
    }
    table->current = field_for(table);
}

bool mount_table_next(MountTable* table, MountLine* line)
{
    while (table->error == 0) {
        if (table->start == table->end) {
            if (!table->ended) {
                read_more(table);
                continue;
            }
            if (!table->line_open) {
                return false;
            }
            // The last line, without a line feed.
            end_field(table);
            table->line_open = false;
            if (!mount_line_finish(table, line)) {
                table->error = EIO;
                return false;
            }
            return true;
        }
        // The data holds no NUL, and one follows it: the search stops at the
        // field's end or at the end of what was read.
        const char* bytes = table->buffer + table->start;
        const size_t count = strcspn(bytes, " \n");
        table->line_open = true;
        take(table, bytes, count);
        table->start += count;
        if (table->start == table->end) {
            continue;
        }
        const char delimiter = table->buffer[table->start++];
        end_field(table);
        if (delimiter == '\n') {
            const bool parsed = mount_line_finish(table, line);
            begin_line(table);
            if (!parsed) {
                table->error = EIO;
                return false;
            }
            return true;
        }
    }
    return false;
}

// What tarnu-letters prints for each letter: the mount, and the disk it is
// stored on where a column or --removable asks for it.
#include "app/letters/listing.h"

#include <stdio.h>

#include "platform/linux/disk/disk_name.h"
#include "platform/linux/flush/drive_letters.h"

// The columns of each form without -o: the text form's as they always
// were, the JSON form every one (null where not known).
static const LetterColumn all_columns[COLUMN_COUNT] = {
    COLUMN_LETTER,      COLUMN_MOUNTPOINT, COLUMN_FSTYPE, COLUMN_SOURCE,  COLUMN_DRIVE,
    COLUMN_DESCRIPTION, COLUMN_SIZE,       COLUMN_RM,     COLUMN_HOTPLUG, COLUMN_TRAN,
    COLUMN_VENDOR,      COLUMN_MODEL,      COLUMN_SERIAL,
};
constexpr int TEXT_COLUMNS = 4;
constexpr int REMOVABLE_TEXT_COLUMNS = 6;

// What is known of a letter's line.
struct LetterLine {
    char letter[3];
    const DriveVolume* volume;
    bool on_disk;
    char drive[DEVICE_NAME_SIZE + 8];
    char description[512];
    DiskFacts facts;
};

static bool is_disk_column(LetterColumn column)
{
    return column >= COLUMN_DRIVE;
}

static const char* column_text(const LetterLine& line, LetterColumn column)
{
    switch (column) {
        case COLUMN_LETTER:
            return line.letter;
        case COLUMN_MOUNTPOINT:
            return line.volume->mount_point;
        case COLUMN_FSTYPE:
            return line.volume->fs_type;
        case COLUMN_SOURCE:
            return line.volume->source;
        case COLUMN_DRIVE:
            return line.drive;
        case COLUMN_DESCRIPTION:
            return line.description;
        case COLUMN_TRAN:
            return line.facts.transport;
        case COLUMN_VENDOR:
            return line.facts.vendor;
        case COLUMN_MODEL:
            return line.facts.model;
        case COLUMN_SERIAL:
            return line.facts.serial;
        default:
            return nullptr;
    }
}

// A number or a boolean in the text form's spelling (lsblk -b's: bytes,
// 1 and 0) or JSON's; "" when the column is a text one.  "-" or null where
// the letter is on no disk.
static const char* column_value(const LetterLine& line, LetterColumn column, bool json, char* text,
                                size_t size)
{
    if (column != COLUMN_SIZE && column != COLUMN_RM && column != COLUMN_HOTPLUG) {
        return "";
    }
    if (!line.on_disk || (column == COLUMN_SIZE && !line.facts.size_known)) {
        return json ? "null" : "-";
    }
    if (column == COLUMN_SIZE) {
        snprintf(text, size, "%llu", line.facts.size);
        return text;
    }
    const bool value = column == COLUMN_RM ? line.facts.removable : line.facts.hotplug;
    return json ? (value ? "true" : "false") : (value ? "1" : "0");
}

static void print_line(LettersRun* run, const LetterLine& line, const LetterColumn* columns, int count)
{
    if (run->json) {
        fprintf(run->out, "%s  {", run->printed == 0 ? "" : ",\n");
    }
    for (int i = 0; i < count; ++i) {
        char number[32];
        const char* value = column_value(line, columns[i], run->json, number, sizeof number);
        const char* text =
            line.on_disk || !is_disk_column(columns[i]) ? column_text(line, columns[i]) : nullptr;
        if (run->json) {
            fprintf(run->out, "%s\"%s\": ", i == 0 ? "" : ", ", column_key(columns[i]));
            if (*value != '\0') {
                fputs(value, run->out);
            } else {
                print_json(run->out, text);
            }
        } else {
            if (i != 0) {
                fputc(' ', run->out);
            }
            if (*value != '\0') {
                fputs(value, run->out);
            } else {
                print_field(run->out, text);
            }
        }
    }
    fputs(run->json ? "}" : "\n", run->out);
    ++run->printed;
}

static void print_volume(LettersRun* run, char letter, const DriveVolume& volume)
{
    const LetterColumn* columns = run->columns;
    int count = run->column_count;
    if (count == 0) {
        columns = all_columns;
        count = run->json ? COLUMN_COUNT : run->only_removable ? REMOVABLE_TEXT_COLUMNS : TEXT_COLUMNS;
    }
    bool disk_asked = run->only_removable;
    for (int i = 0; i < count; ++i) {
        disk_asked = disk_asked || is_disk_column(columns[i]);
    }
    static LetterLine line;
    line = LetterLine{{letter, ':', '\0'}, &volume, false, "", "", DiskFacts{}};
    if (disk_asked) {
        line.on_disk = find_volume_disk(run->mounts, &volume, &run->disk) == 0;
        if (run->only_removable &&
            (!line.on_disk || !disk_is_removable(run->mounts->sysfs_root, &run->disk))) {
            return;
        }
    }
    if (line.on_disk) {
        snprintf(line.drive, sizeof line.drive, "/dev/%s", run->disk.name);
        describe_disk(run->mounts->sysfs_root, &run->disk, line.description, sizeof line.description);
        read_disk_facts(run->mounts->sysfs_root, &run->disk, &line.facts);
    }
    print_line(run, line, columns, count);
}

// A list cut short by a table that cannot be read is left unclosed: a JSON
// reader then fails too, rather than take part of the list for all of it.
int print_letters(LettersRun* run)
{
    if (run->json) {
        fputs("{\"letters\": [\n", run->out);
    }
    const unsigned mask = drive_mask(run->mounts);
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if ((mask & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        DriveVolume volume;
        const int error = drive_lookup(run->mounts, letter, &volume);
        if (error != 0) {
            return error;
        }
        print_volume(run, letter, volume);
        if (drive_stands_for_more(letter)) {
            int more_error = 0;
            while (drive_next_more(run->mounts, &volume, &more_error)) {
                print_volume(run, letter, volume);
            }
            if (more_error != 0) {
                return more_error;
            }
        }
    }
    if (run->json) {
        fputs(run->printed == 0 ? "]}\n" : "\n]}\n", run->out);
    }
    return 0;
}

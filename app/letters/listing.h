// tarnu-letters' listing: each letter's line or JSON object, in the
// columns asked for, from a mount index its caller opened.
#ifndef TARNU_APP_LETTERS_LISTING_H
#define TARNU_APP_LETTERS_LISTING_H

#include <stdio.h>

#include "app/letters/fields.h"
#include "platform/linux/disk/disk.h"
#include "platform/linux/flush/mount_index.h"

// One run: what it was asked for, where it writes, the disk last found.
struct LettersRun {
    bool only_removable;
    bool json;
    int column_count;  // 0: the form's own columns
    LetterColumn columns[MAX_COLUMNS];
    FILE* out;
    int printed;  // lines so far
    MountIndex* mounts;
    Disk disk;
};

// Prints every letter.  Returns 0, or the errno value of a mount table
// that could not be read, the listing then cut short where it failed.
int print_letters(LettersRun* run);

#endif

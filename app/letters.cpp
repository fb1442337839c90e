// tarnu-letters: what each drive letter of Tarnu's all-volumes run stands for
// on Linux, so that a report about a letter can be traced to its mount.  It
// asks the same drive-letter code that Tarnu flushes through.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "options/options.h"
#include "platform/linux/disk_name.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/mount_index.h"
#include "platform/linux/shown_name.h"

using options::ARG_NONE;
using options::LongOption;

// Two macros are needed because # doesn't expand its argument: LETTERS_NUMBER expands the version
// macro first, then LETTERS_TEXT quotes the result. LETTERS_TEXT alone would give the text
// "TARNU_VERSION_MAJOR".
#define LETTERS_TEXT(x) #x
#define LETTERS_NUMBER(x) LETTERS_TEXT(x)

static const char PROGRAM[] = "tarnu-letters";

static const char USAGE[] =
    "Usage: tarnu-letters [OPTION]...\n"
    "Print the drive letters that Tarnu's all-volumes run flushes, one line each:\n"
    "the letter, the mount point, the filesystem type and the source, separated by\n"
    "spaces.  A space, a backslash or a control character (a tab, a newline) in a\n"
    "field is written in octal, \\040, \\134, \\011, \\012, as in /proc/mounts; a field\n"
    "too long to keep is written -.\n"
    "C: is the root filesystem.  Z: stands for the 23rd filesystem that gets a\n"
    "letter and for every one after it, so it can have several lines.\n"
    "\n"
    "      --removable  only the letters on removable or USB drives, each line with\n"
    "                   two more fields: the drive and its vendor, model and size\n"
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n";

static const char VERSION[] = "tarnu-letters (Tarnu) " LETTERS_NUMBER(TARNU_VERSION_MAJOR) "." LETTERS_NUMBER(
    TARNU_VERSION_MINOR) "." LETTERS_NUMBER(TARNU_VERSION_BUILD) "\nCopyright (C) " LETTERS_NUMBER(TARNU_COPYRIGHT_YEAR) " Halvex\n";

// Above any character's value, so no code can be taken for a short option's letter or for the -1
// that ends the scan.
static const int OPT_HELP = 0x1000;
static const int OPT_VERSION = 0x1001;
static const int OPT_REMOVABLE = 0x1002;

// clang-format off
static const LongOption option_table[] = {
    {"help", ARG_NONE, nullptr, OPT_HELP},
    {"version", ARG_NONE, nullptr, OPT_VERSION},
    {"removable", ARG_NONE, nullptr, OPT_REMOVABLE},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

static int usage_failure()
{
    // Only the hint: what was wrong has to be said before this is called, as main does for an
    // extra operand.
    fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
    return 1;
}

// A field as the kernel's own tables write it, so that every line splits at
// its spaces whatever the names hold.
static void print_field(const char* text)
{
    // A missing or empty field still takes its place in the line, so the fields after it keep
    // their positions.
    if (text == nullptr || *text == '\0') {
        fputs(" -", stdout);
        return;
    }
    putchar(' ');
    for (; *text != '\0'; ++text) {
        // A space inside a name would look like a separator: "/mnt/My Disk" is written
        // /mnt/My\040Disk.
        if (*text == ' ' || is_escaped_in_names(*text)) {
            // Without the cast, a byte above 127 could be a negative char and print as a long run
            // of octal digits instead of three.
            printf("\\%03o", static_cast<unsigned char>(*text));
        } else {
            putchar(*text);
        }
    }
}

// Set up by print_letters before its first lookup; print_volume uses the same index and its
// sysfs_root to find the disk of a volume.
static MountIndex mounts;
// Set by main while it scans the options, before print_letters runs.
static bool only_removable = false;

// Prints one line for the volume, or nothing when --removable rules it out. The disk is looked up
// before the first character is written, so a volume left out leaves no partial line.
static void print_volume(char letter, const DriveVolume& volume)
{
    static Disk disk;
    // The 8 extra bytes hold the five characters of "/dev/" and the NUL.
    char drive[DEVICE_NAME_SIZE + 8] = "";
    char description[512] = "";
    if (only_removable) {
        // find_filesystem_disk takes a line of the mount table, so one is put together from the
        // volume. The fields not set here stay zero, and the pointers refer to the volume's own
        // text, so the line is of use only while the volume is.
        MountLine line;
        memset(&line, 0, sizeof line);
        line.id = volume.mount_id;
        line.device = volume.device;
        line.mount_point = volume.mount_point;
        line.fs_type = volume.fs_type;
        line.source = volume.source;
        // With a device of 0 there is no number to search by, so the disk is looked up through the
        // path "/" instead.
        const int found = volume.device == 0 ? find_named_disk(&mounts, "/", &disk)
                                             : find_filesystem_disk(&mounts, &line, &disk);
        // A volume whose disk can't be found is left out without a message, just like one on a
        // fixed disk.
        if (found != 0 || !disk_is_removable(mounts.sysfs_root, &disk)) {
            return;
        }
        snprintf(drive, sizeof drive, "/dev/%s", disk.name);
        describe_disk(mounts.sysfs_root, &disk, description, sizeof description);
    }
    printf("%c:", letter);
    print_field(volume.mount_point);
    print_field(volume.fs_type);
    print_field(volume.source);
    if (only_removable) {
        print_field(drive);
        print_field(description);
    }
    putchar('\n');
}

static int table_failure(int error)
{
    // Puts the letters already listed ahead of the error when both streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "%s: cannot read the mount table %s: %s\n", PROGRAM, MOUNT_TABLE_PATH, strerror(error));
    return 1;
}

// Walks the letters in order and prints each volume as it is found. When a lookup fails, the lines
// before it stay printed and the status is 1.
static int print_letters()
{
    mount_index_init(&mounts, MOUNT_TABLE_PATH, "/sys");
    const unsigned mask = drive_mask(&mounts);
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        // Bit 0 of the mask is A, so C is bit 2 (0x4) and Z is bit 25. A letter whose bit is clear
        // has no volume and is skipped.
        if ((mask & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        DriveVolume volume;
        const int error = drive_lookup(&mounts, letter, &volume);
        if (error != 0) {
            return table_failure(error);
        }
        print_volume(letter, volume);
        if (drive_stands_for_more(letter)) {
            int more_error = 0;
            // Each call puts the next filesystem under the same letter into volume. It returns
            // false both at the end and on a failure, so more_error has to be checked after the
            // loop.
            while (drive_next_more(&mounts, &volume, &more_error)) {
                print_volume(letter, volume);
            }
            if (more_error != 0) {
                return table_failure(more_error);
            }
        }
    }
    return 0;
}

// Standard output's last bytes, and any write that failed before them, as
// the status says: a listing cut short by a full disk is no success.
static int finish_output(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        const int error = errno;
        fprintf(stderr, "%s: write error: %s\n", PROGRAM, strerror(error));
        return 1;
    }
    return status;
}

int main(int argc, char** argv)
{
    for (;;) {
        const int option = options::next_option(argc, argv, "", option_table, nullptr);
        if (option == -1) {
            break;
        }
        if (option == OPT_HELP) {
            fputs(USAGE, stdout);
            // Returns as soon as --help is met, before the operands are checked, so an extra
            // operand is not reported then.
            return finish_output(0);
        }
        if (option == OPT_VERSION) {
            fputs(VERSION, stdout);
            return finish_output(0);
        }
        if (option == OPT_REMOVABLE) {
            only_removable = true;
            continue;
        }
        return usage_failure();
    }
    if (options::optind < argc) {
        fprintf(stderr, "%s: extra operand '%s'\n", PROGRAM, argv[options::optind]);
        return usage_failure();
    }
    // The listing's status passes through finish_output: a table failure stays 1, and a 0 becomes
    // 1 if the output could not be written.
    return finish_output(print_letters());
}

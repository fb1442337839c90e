// tarnu-letters: what each drive letter of Tarnu's all-volumes run stands for
// on Linux, so that a report about a letter can be traced to its mount.  It
// asks the same drive-letter code that Tarnu flushes through.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "app/letters/fields.h"
#include "app/version.h"
#include "options/options.h"
#include "platform/linux/disk/disk_name.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/mount_index.h"

using options::ARG_NONE;
using options::LongOption;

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
    "      --json       one JSON object a line, in a list \"letters\": the fields\n"
    "                   letter, mountpoint, fstype, source (drive, description with\n"
    "                   --removable), each a string or null, the names as they are\n"
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n";

static const char VERSION[] =
    "tarnu-letters (Tarnu) " TARNU_VERSION_TEXT "\nCopyright (C) " TARNU_COPYRIGHT_TEXT " Halvex\n";

static const int OPT_HELP = 0x1000;
static const int OPT_VERSION = 0x1001;
static const int OPT_REMOVABLE = 0x1002;
static const int OPT_JSON = 0x1003;

// clang-format off
static const LongOption option_table[] = {
    {"help", ARG_NONE, nullptr, OPT_HELP},
    {"version", ARG_NONE, nullptr, OPT_VERSION},
    {"removable", ARG_NONE, nullptr, OPT_REMOVABLE},
    {"json", ARG_NONE, nullptr, OPT_JSON},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

static int usage_failure()
{
    fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
    return 1;
}

// One run: what it was asked for, the mount table, the disk last found.
struct LettersRun {
    bool only_removable;
    bool json;
    int printed;  // lines so far
    MountIndex mounts;
    Disk disk;
};

static void print_volume(LettersRun* run, char letter, const DriveVolume& volume)
{
    char drive[DEVICE_NAME_SIZE + 8] = "";
    char description[512] = "";
    if (run->only_removable) {
        if (find_volume_disk(&run->mounts, &volume, &run->disk) != 0 ||
            !disk_is_removable(run->mounts.sysfs_root, &run->disk)) {
            return;
        }
        snprintf(drive, sizeof drive, "/dev/%s", run->disk.name);
        describe_disk(run->mounts.sysfs_root, &run->disk, description, sizeof description);
    }
    if (run->json) {
        printf("%s  {\"letter\": \"%c:\"", run->printed == 0 ? "" : ",\n", letter);
        print_json("mountpoint", volume.mount_point);
        print_json("fstype", volume.fs_type);
        print_json("source", volume.source);
        if (run->only_removable) {
            print_json("drive", drive);
            print_json("description", description);
        }
        putchar('}');
    } else {
        printf("%c:", letter);
        print_field(volume.mount_point);
        print_field(volume.fs_type);
        print_field(volume.source);
        if (run->only_removable) {
            print_field(drive);
            print_field(description);
        }
        putchar('\n');
    }
    ++run->printed;
}

static int table_failure(int error)
{
    fflush(stdout);
    fprintf(stderr, "%s: cannot read the mount table %s: %s\n", PROGRAM, MOUNT_TABLE_PATH, strerror(error));
    return 1;
}

// A list cut short by a table that cannot be read is left unclosed: a JSON
// reader then fails too, rather than take part of the list for all of it.
static int print_letters(LettersRun* run)
{
    mount_index_init(&run->mounts, MOUNT_TABLE_PATH, "/sys");
    if (run->json) {
        fputs("{\"letters\": [\n", stdout);
    }
    const unsigned mask = drive_mask(&run->mounts);
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if ((mask & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        DriveVolume volume;
        const int error = drive_lookup(&run->mounts, letter, &volume);
        if (error != 0) {
            return table_failure(error);
        }
        print_volume(run, letter, volume);
        if (drive_stands_for_more(letter)) {
            int more_error = 0;
            while (drive_next_more(&run->mounts, &volume, &more_error)) {
                print_volume(run, letter, volume);
            }
            if (more_error != 0) {
                return table_failure(more_error);
            }
        }
    }
    if (run->json) {
        fputs(run->printed == 0 ? "]}\n" : "\n]}\n", stdout);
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
    static LettersRun run;
    for (;;) {
        const int option = options::next_option(argc, argv, "", option_table, nullptr);
        if (option == -1) {
            break;
        }
        if (option == OPT_HELP) {
            fputs(USAGE, stdout);
            return finish_output(0);
        }
        if (option == OPT_VERSION) {
            fputs(VERSION, stdout);
            return finish_output(0);
        }
        if (option == OPT_REMOVABLE) {
            run.only_removable = true;
            continue;
        }
        if (option == OPT_JSON) {
            run.json = true;
            continue;
        }
        return usage_failure();
    }
    if (options::optind < argc) {
        fprintf(stderr, "%s: extra operand '%s'\n", PROGRAM, argv[options::optind]);
        return usage_failure();
    }
    return finish_output(print_letters(&run));
}

// tarnu-letters: what each drive letter of Tarnu's all-volumes run stands for
// on Linux, so that a report about a letter can be traced to its mount.  It
// asks the same drive-letter code that Tarnu flushes through.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "app/letters/listing.h"
#include "app/version.h"
#include "options/options.h"
#include "platform/linux/flush/mount_index.h"

using options::ARG_NONE;
using options::ARG_REQUIRED;
using options::LongOption;

// Runs the command line tool from its options to its exit status. main collects the options in one
// LettersRun, list_letters adds the mount index and standard output to it, and print_letters then
// writes the listing from that struct alone. finish_output comes last on the paths that print to
// standard output, because buffered text can still fail to be written after the listing itself has
// succeeded. Errors go to standard error and end in status 1.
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
    "                   letter, mountpoint, fstype, source, drive, description,\n"
    "                   tran, vendor, model, serial (strings), size (bytes), rm,\n"
    "                   hotplug (booleans), null where not known, the names as\n"
    "                   they are\n"
    "  -o, --output=LIST\n"
    "                   the fields of each line or object: a comma-separated list\n"
    "                   of LETTER, MOUNTPOINT, FSTYPE, SOURCE, DRIVE, DESCRIPTION,\n"
    "                   SIZE, RM, HOTPLUG, TRAN, VENDOR, MODEL, SERIAL in any case,\n"
    "                   as lsblk names its own; in a line SIZE is in bytes, RM and\n"
    "                   HOTPLUG are 1 or 0, and - is a value not known\n"
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n";

static const char VERSION[] =
    "tarnu-letters (Tarnu) " TARNU_VERSION_TEXT "\nCopyright (C) " TARNU_COPYRIGHT_TEXT " Halvex\n";

// These values lie above the range of a character, so they cannot be mistaken for 'o', which the
// table returns for --output just as the scanner does for -o.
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
    {"output", ARG_REQUIRED, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

static int usage_failure()
{
    fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
    return 1;
}

// The mount table once for the run, read from its start.
static int list_letters(LettersRun* run)
{
    // Static, so the index is not on the stack; run->mounts points to it for the rest of the run.
    static MountIndex mounts;
    mount_index_init(&mounts, MOUNT_TABLE_PATH, "/sys");
    run->mounts = &mounts;
    run->out = stdout;
    const int error = print_letters(run);
    if (error != 0) {
        // What was listed before the failure is written out first, so that it stands ahead of the
        // error message when both streams go to one place.
        fflush(stdout);
        fprintf(stderr, "%s: cannot read the mount table %s: %s\n", PROGRAM, MOUNT_TABLE_PATH,
                strerror(error));
        return 1;
    }
    return 0;
}

// Standard output's last bytes, and any write that failed before them, as
// the status says: a listing cut short by a full disk is no success.
static int finish_output(int status)
{
    // fflush reports a failure of the bytes still buffered, ferror one from an earlier write that
    // a later successful flush would hide. Either turns a status of 0 into 1.
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        // Taken before fprintf, which may change errno.
        const int error = errno;
        fprintf(stderr, "%s: write error: %s\n", PROGRAM, strerror(error));
        return 1;
    }
    return status;
}

int main(int argc, char** argv)
{
    // Static storage starts as zeros, and the listing relies on it: column_count 0 selects the
    // default columns, and printed 0 marks the first JSON object, which gets no comma before it.
    static LettersRun run;
    for (;;) {
        const int option = options::next_option(argc, argv, "o:", option_table, nullptr);
        if (option == -1) {
            break;
        }
        // Acts at once: options after --help are not looked at, and neither are operands.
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
        if (option == 'o') {
            const char* bad = nullptr;
            int bad_length = 0;
            // Each -o fills the columns from index 0 and sets the count anew, so the last of
            // several lists replaces the earlier ones rather than adding to them.
            run.column_count = parse_columns(options::optarg, run.columns, &bad, &bad_length);
            if (run.column_count == -1) {
                // bad points into the argument and does not end at the name, so the length limits
                // what is printed: for "size,foo,rm" it is 3, and the message shows 'foo'.
                fprintf(stderr, "%s: unknown column '%.*s'\n", PROGRAM, bad_length, bad);
                return usage_failure();
            }
            if (run.column_count < 0) {
                fprintf(stderr, "%s: more than %d columns in '%s'\n", PROGRAM, MAX_COLUMNS, options::optarg);
                return usage_failure();
            }
            continue;
        }
        return usage_failure();
    }
    if (options::optind < argc) {
        fprintf(stderr, "%s: extra operand '%s'\n", PROGRAM, argv[options::optind]);
        return usage_failure();
    }
    // A failed listing is flushed and checked as well, and its status 1 stays 1 whatever the flush
    // finds.
    return finish_output(list_letters(&run));
}

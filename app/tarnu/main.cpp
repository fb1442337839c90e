// The program run: banner, command line, then either the one volume the user
// named or every lettered volume from C: on.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "app/tarnu/flush.h"
#include "app/version.h"
#include "options/options.h"
#include "platform/kernel32.h"

using options::ARG_NONE;
using options::LongOption;

// The version line, which the banner and the usage text share, and the
// banner: the same text on every run, so put together here rather than
// formatted at run time.
#define VERSION_LINE "Tarnu (Halvex) " TARNU_BANNER_VERSION
static const char BANNER[] = VERSION_LINE "  Copyright (C) " TARNU_COPYRIGHT_TEXT " Halvex\n";

static const int OPT_HELP_SHORT = 1;
static const int OPT_HELP = 0x1000;
static const int OPT_VERBOSE = 0x1001;
static const int OPT_VERSION = 0x1002;

static const int EXIT_BAD_COMMAND_LINE = -2;

// clang-format off
static const LongOption option_table[] = {
    {"?", ARG_NONE, nullptr, OPT_HELP_SHORT},
    {"h", ARG_NONE, nullptr, OPT_HELP_SHORT},
    {"help", ARG_NONE, nullptr, OPT_HELP},
    {"verb", ARG_NONE, nullptr, OPT_VERBOSE},
    {"v", ARG_NONE, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

// The one volume to flush; points into the argument vector.
static const char* target_volume = nullptr;

// Everything the program itself writes on standard error.  Standard output
// is flushed first, so that a combined log of both streams shows the lines
// in the order they were written.
__attribute__((format(printf, 1, 2))) static void print_error(const char* format, ...)
{
    fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}

static void print_usage()
{
    print_error(VERSION_LINE
                "\n"
                "Usage:\n"
                "\tTarnu [options] FILE/DEVICE\n"
                "Options:\n"
                "\t--help, --h, --?          display this screen\n"
                "\t--verb                    verbose mode\n"
                "\t--v                       version\n"
                "\n"
                "Example:\n"
                "\tTarnu X:\n");
}

static void parse_command_line(int argc, char** argv)
{
    if (argc > 1) {
        for (;;) {
            const int option = options::next_option(argc, argv, "V", option_table, nullptr);
            if (option == -1) {
                break;
            }
            if (option == OPT_HELP_SHORT || option == OPT_HELP) {
                print_usage();
                exit(0);
            }
            if (option == OPT_VERBOSE) {
                continue;
            }
            // Scanner errors (already reported by the scanner), '--v' and
            // '-V' alike: the program acts on none of them.
            print_error("Try `Tarnu --help' for more information\n");
            exit(EXIT_BAD_COMMAND_LINE);
        }
    }

    // Exactly one operand, which the scanner has moved to the end.  A run
    // without arguments leaves optind at 0 and must not take argv[0].
    const int optind = options::optind;
    target_volume = optind != 0 && optind == argc - 1 ? argv[optind] : nullptr;
}

// Standard output's buffer, of our own so that the C library neither
// allocates one nor asks what the output is: it is written out before each
// flush (flush_volume) and before anything goes to standard error, whatever
// the output is, so that a run that waits on a volume has written every
// line before it.  Not line by line: the banner comes before the error
// mode is set, and on Linux a write to a closed pipe would end the run
// before that.
static char output_buffer[4096];

int main(int argc, char** argv)
{
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    fputs(BANNER, stdout);

    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    parse_command_line(argc, argv);

    if (target_volume != nullptr) {
        exit(flush_volume(target_volume));
    }

    // The banner is written out before the drives are asked for: on some
    // systems that can wait on a device.
    fflush(stdout);
    const DWORD drives = GetLogicalDrives();
    printf("Syncing all volumes...\n");
    char drive_name[3] = {'C', ':', '\0'};
    for (int bit = 2; bit < 32; ++bit) {
        if ((drives >> bit) & 1u) {
            drive_name[0] = static_cast<char>('A' + bit);
            flush_volume(drive_name);
        }
    }
    exit(0);
}

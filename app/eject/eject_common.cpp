// What both tarnu-eject programs share: the command line (the options,
// --help and --version, the hint), the lines of the steps and stops, and
// the end of standard output.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "app/eject/eject.h"
#include "app/version.h"
#include "options/options.h"

using options::ARG_NONE;
using options::LongOption;

static const char VERSION[] =
    "tarnu-eject (Tarnu) " TARNU_VERSION_TEXT "\nCopyright (C) " TARNU_COPYRIGHT_TEXT " Halvex\n";

// The codes start above any character's value, so a long option can't be mistaken for a short
// option's letter or for the -1 that ends the scan.
static const int OPT_FORCE = 0x1000;
static const int OPT_NO_POWER_OFF = 0x1001;
static const int OPT_HELP = 0x1002;
static const int OPT_VERSION = 0x1003;
static const int OPT_REMOVABLE = 0x1004;

// clang-format off
static const LongOption option_table[] = {
    {"force", ARG_NONE, nullptr, OPT_FORCE},
    {"no-power-off", ARG_NONE, nullptr, OPT_NO_POWER_OFF},
    {"removable", ARG_NONE, nullptr, OPT_REMOVABLE},
    {"help", ARG_NONE, nullptr, OPT_HELP},
    {"version", ARG_NONE, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

static const char HINT[] = "Try 'tarnu-eject --help' for more information.\n";

// The errno value of the first write to standard output that failed: by
// the end of the run errno tells of other calls.
static int output_error = 0;

// Writes one line and flushes it at once, so a step is seen as soon as it is done. A failed write
// doesn't stop the ejection: it is kept in output_error, and eject_finish turns it into the exit
// status.
void eject_step(const char* format, ...)
{
    // Cleared so that a value left by an earlier call isn't recorded as this write's error.
    errno = 0;
    va_list arguments;
    va_start(arguments, format);
    const int written = vprintf(format, arguments);
    va_end(arguments);
    const int error = errno;
    // Stops at the first call that fails, so errno still belongs to it. Only the run's first
    // failure is kept; if errno gives no reason, output_error stays 0 and eject_finish falls back
    // on ferror.
    if ((written < 0 || putchar('\n') == EOF || fflush(stdout) != 0) && output_error == 0) {
        output_error = errno != 0 ? errno : error;
    }
}

void eject_error(const char* format, ...)
{
    // Standard output goes first, so the steps already done come before the error when both
    // streams share a terminal or file.
    fflush(stdout);
    fputs("tarnu-eject: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
}

int eject_finish(int status)
{
    errno = 0;
    if (fflush(stdout) != 0 && output_error == 0) {
        output_error = errno;
    }
    if (output_error != 0 || ferror(stdout) != 0) {
        // EIO stands in when the stream is marked as failed but no errno value was kept.
        eject_error("write error: %s", strerror(output_error != 0 ? output_error : EIO));
        // A stop's own status outranks the write error; only EJECT_OK is replaced, so lost output
        // never counts as success.
        return status != EJECT_OK ? status : EJECT_USAGE;
    }
    return status;
}

// EJECT_GO_ON tells the caller to carry on with the names from options::optind; any other value is
// the exit status. Options act in the order they are scanned: --help or --version ends the scan,
// and later options are not looked at.
int eject_command_line(int argc, char** argv, const char* usage, EjectOptions* eject_options)
{
    eject_options->force = false;
    eject_options->power_off = true;
    eject_options->removable = false;
    for (;;) {
        const int option = options::next_option(argc, argv, "", option_table, nullptr);
        if (option == -1) {
            break;
        }
        if (option == OPT_HELP) {
            fputs(usage, stdout);
            return eject_finish(EJECT_OK);
        }
        if (option == OPT_VERSION) {
            fputs(VERSION, stdout);
            return eject_finish(EJECT_OK);
        }
        if (option == OPT_FORCE) {
            eject_options->force = true;
        } else if (option == OPT_NO_POWER_OFF) {
            eject_options->power_off = false;
        } else if (option == OPT_REMOVABLE) {
            eject_options->removable = true;
        } else {
            fputs(HINT, stderr);  // the scanner has said what was wrong
            return EJECT_USAGE;
        }
    }
    if (eject_options->removable && options::optind < argc) {
        fprintf(stderr, "tarnu-eject: --removable takes no NAME: '%s'\n%s", argv[options::optind], HINT);
        return EJECT_USAGE;
    }
    // An index of 0 would take argv[0], the program's own name, as the first operand, so it counts
    // as none.
    if (!eject_options->removable && (options::optind == 0 || options::optind >= argc)) {
        fprintf(stderr, "tarnu-eject: missing operand\n%s", HINT);
        return EJECT_USAGE;
    }
    return EJECT_GO_ON;
}

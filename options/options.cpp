#include "options/options.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace options {

int optind = 0;
char* optarg = nullptr;
int opterr = 1;
int optopt = 0;

}  // namespace options

using options::LongOption;
using options::optarg;
using options::opterr;
using options::optind;
using options::optopt;

namespace {

enum ScanOrder { ORDER_REARRANGE, ORDER_STOP_AT_OPERAND, ORDER_IN_SEQUENCE };

}  // namespace

// The unread rest of the current element; null or empty moves the next call
// on to the next element.
static char* scan_pos = nullptr;
static ScanOrder scan_order = ORDER_REARRANGE;

// Operands skipped over and not yet moved behind the options that follow
// them: argv[skipped_first] up to, not including, argv[skipped_end].
static int skipped_first = 1;
static int skipped_end = 1;

// Returned by move_to_next_element when there is an option to scan.
static const int SCAN_ELEMENT = -2;

// Every diagnostic names the program first and then a letter or a text, in
// the fixed formats of the call sites, which the compiler checks against
// their arguments.
__attribute__((format(printf, 1, 2))) static void diagnose(const char* format, ...)
{
    if (opterr == 0) {
        return;
    }
    // Standard output may be fully buffered (a pipe, a log file): flush it so
    // that a combined log shows the lines in the order they were written.
    fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}

static bool is_operand(const char* element)
{
    return element[0] != '-' || element[1] == '\0';
}

static bool is_end_of_options(const char* element)
{
    return strcmp(element, "--") == 0;
}

static void reverse_arguments(char** argv, int from, int to)
{
    for (int low = from, high = to - 1; low < high; ++low, --high) {
        char* swapped = argv[low];
        argv[low] = argv[high];
        argv[high] = swapped;
    }
}

// Moves the options scanned since the skipped operands in front of them, each
// block keeping its order, in place: three reversals, no extra memory.
static void rotate_arguments(char** argv)
{
    const int option_count = optind - skipped_end;
    reverse_arguments(argv, skipped_first, optind);
    reverse_arguments(argv, skipped_first, skipped_first + option_count);
    reverse_arguments(argv, skipped_first + option_count, optind);
    skipped_first += option_count;
    skipped_end = optind;
}

// Steps to the next element that holds options.  Returns SCAN_ELEMENT with
// scan_pos set, or the call's result when there is no option to scan.
static int move_to_next_element(int argc, char** argv, bool has_long_options)
{
    if (scan_order == ORDER_REARRANGE) {
        if (skipped_first != skipped_end && skipped_end != optind) {
            rotate_arguments(argv);
        } else if (skipped_end != optind) {
            skipped_first = optind;
        }
        while (optind < argc && is_operand(argv[optind])) {
            ++optind;
        }
        skipped_end = optind;
    }

    if (optind < argc && is_end_of_options(argv[optind])) {
        ++optind;
        if (skipped_first == skipped_end) {
            skipped_first = optind;
        } else if (skipped_end != optind) {
            rotate_arguments(argv);
        }
        skipped_end = argc;
        optind = argc;
    }

    // ">=" rather than "==": an empty vector (argc 0) must end the scan, not
    // be read past its end.
    if (optind >= argc) {
        if (skipped_first != skipped_end) {
            optind = skipped_first;
        }
        return -1;
    }

    if (is_operand(argv[optind])) {
        if (scan_order == ORDER_STOP_AT_OPERAND) {
            return -1;
        }
        optarg = argv[optind];
        ++optind;
        return 1;
    }

    scan_pos = argv[optind] + 1;
    if (has_long_options && *scan_pos == '-') {
        ++scan_pos;
    }
    return SCAN_ELEMENT;
}

// One element of the form '--name[=value]'.  Whatever it turns out to be,
// this step consumes the whole element.
static int scan_long_option(int argc, char** argv, const char* letters, const LongOption* long_options,
                            int* long_index)
{
    const char* element = argv[optind];
    char* typed = scan_pos;
    ++optind;
    scan_pos = nullptr;

    const size_t typed_length = strcspn(typed, "=");
    char* equals = typed[typed_length] == '=' ? typed + typed_length : nullptr;

    int taken = -1;
    bool ambiguous = false;
    for (int position = 0; long_options[position].name != nullptr; ++position) {
        const LongOption& record = long_options[position];
        if (record.value == 0 || strncmp(record.name, typed, typed_length) != 0) {
            continue;
        }
        if (record.name[typed_length] == '\0') {
            taken = position;
            ambiguous = false;
            break;
        }
        if (taken < 0) {
            taken = position;
        } else {
            ambiguous = true;
        }
    }

    if (ambiguous) {
        diagnose("%s: option `%s' is ambiguous\n", argv[0], element);
        return 0;
    }
    if (taken < 0) {
        diagnose("%s: unrecognized option `--%s'\n", argv[0], typed);
        return 0;
    }

    const LongOption& record = long_options[taken];
    if (equals != nullptr) {
        if (record.arg_mode == options::ARG_NONE) {
            diagnose("%s: option `--%s' doesn't allow an argument\n", argv[0], record.name);
            return 0;
        }
        optarg = equals + 1;
    } else if (record.arg_mode == options::ARG_REQUIRED) {
        if (optind >= argc) {
            diagnose("%s: option `%s' requires an argument\n", argv[0], element);
            return letters[0] == ':' ? ':' : 0;
        }
        optarg = argv[optind];
        ++optind;
    }

    if (long_index != nullptr) {
        *long_index = taken;
    }
    if (record.flag != nullptr) {
        *record.flag = record.value;
        return 0;
    }
    return record.value;
}

static int scan_letter(int argc, char** argv, const char* letters)
{
    // Unsigned, so that a byte above 0x7f can never come back as -1.
    const int letter = static_cast<unsigned char>(*scan_pos);
    ++scan_pos;
    // A NUL letter cannot occur: scan_pos is never empty here.
    const char* found = strchr(letters, letter);

    if (*scan_pos == '\0') {
        ++optind;
    }

    if (found == nullptr || letter == ':') {
        diagnose("%s: illegal option -- %c\n", argv[0], letter);
        optopt = letter;
        return 0;
    }

    if (found[1] == ':' && found[2] == ':') {
        if (*scan_pos != '\0') {
            optarg = scan_pos;
            ++optind;
        }
        scan_pos = nullptr;
        return letter;
    }

    if (found[1] == ':') {
        if (*scan_pos != '\0') {
            optarg = scan_pos;
            ++optind;
        } else if (optind >= argc) {
            diagnose("%s: option requires an argument -- %c\n", argv[0], letter);
            optopt = letter;
            scan_pos = nullptr;
            return letters[0] == ':' ? ':' : 0;
        } else {
            optarg = argv[optind];
            ++optind;
        }
        scan_pos = nullptr;
        return letter;
    }

    return letter;
}

int options::next_option(int argc, char** argv, const char* option_letters, const LongOption* long_options,
                         int* long_index)
{
    optarg = nullptr;

    const char* letters = option_letters;
    if (optind == 0) {
        optind = 1;
        skipped_first = 1;
        skipped_end = 1;
        scan_pos = nullptr;
        // The ordering character counts on this call only; later calls see it
        // as an ordinary option letter.
        if (letters[0] == '-') {
            scan_order = ORDER_IN_SEQUENCE;
            ++letters;
        } else if (letters[0] == '+') {
            scan_order = ORDER_STOP_AT_OPERAND;
            ++letters;
        } else if (getenv("POSIXLY_CORRECT") != nullptr) {
            scan_order = ORDER_STOP_AT_OPERAND;
        } else {
            scan_order = ORDER_REARRANGE;
        }
    }

    if (scan_pos == nullptr || *scan_pos == '\0') {
        const int result = move_to_next_element(argc, argv, long_options != nullptr);
        if (result != SCAN_ELEMENT) {
            return result;
        }
    }

    if (long_options != nullptr && argv[optind][0] == '-' && argv[optind][1] == '-') {
        return scan_long_option(argc, argv, letters, long_options, long_index);
    }
    return scan_letter(argc, argv, letters);
}

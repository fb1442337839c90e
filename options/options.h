// Command-line option scanner in the getopt calling convention: single-letter
// options, long options matched by unique abbreviation, and operands moved
// behind the options.  It knows nothing about what the options mean.
#ifndef TARNU_OPTIONS_OPTIONS_H
#define TARNU_OPTIONS_OPTIONS_H

// The public names sit in their own namespace so that they never collide with
// the C library's getopt variables of the same names.
namespace options {

// How a long option takes its argument.
constexpr int ARG_NONE = 0;      // no argument; '--name=value' is refused
constexpr int ARG_REQUIRED = 1;  // '--name=value' or '--name value'
constexpr int ARG_OPTIONAL = 2;  // only in the '--name=value' form

// One long option.  A table of them ends with a record whose name is null.
struct LongOption {
    const char* name;  // without the leading dashes
    int arg_mode;      // ARG_NONE, ARG_REQUIRED or ARG_OPTIONAL
    int* flag;         // when set, a match stores value here and returns 0
    int value;         // returned (or stored) on a match; 0 is never matched
};

extern int optind;    // next element to examine; 0 restarts the scan
extern char* optarg;  // argument of the option just returned
extern int opterr;    // nonzero: print diagnostics on standard error
extern int optopt;    // letter of the last single-letter error

// Returns the next option: a letter, a long option's value, 0 for a flag
// option or any error, 1 for an in-sequence operand, ':' for a missing
// argument when option_letters begins with ':', or -1 when the options are
// done (operands then start at argv[optind]).
int next_option(int argc, char** argv, const char* option_letters, const LongOption* long_options,
                int* long_index);

}  // namespace options

#endif

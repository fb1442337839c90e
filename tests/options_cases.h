// The option scanner's cases as tables: option letters, long table, vector
// and environment, and the state expected after every call.  Shared by the
// unit tests and by the fuzz target's seed corpus.
#ifndef TARNU_TESTS_OPTIONS_CASES_H
#define TARNU_TESTS_OPTIONS_CASES_H

#include <vector>

#include "options/options.h"

namespace options_cases {

using options::ARG_NONE;
using options::ARG_OPTIONAL;
using options::ARG_REQUIRED;
using options::LongOption;

// Record 5 of kitchen_table points here. Matching --flag stores the record's value, 7, in this
// variable and makes the call return 0. Being inline, it is one object for all sources that
// include this header, so the table and the tests look at the same int. It keeps its value between
// scans, so a test that checks it must set it to 0 first.
inline int flag_target = 0;

// The program's own table.
// clang-format off
inline const LongOption program_table[] = {
    {"?", ARG_NONE, nullptr, 1},         {"h", ARG_NONE, nullptr, 1},
    {"help", ARG_NONE, nullptr, 0x1000}, {"verb", ARG_NONE, nullptr, 0x1001},
    {"v", ARG_NONE, nullptr, 0x1002},    {nullptr, 0, nullptr, 0},
};
// clang-format on

// Names that abbreviate one another, every argument mode, a flag, a record
// that can never match and two identical records.
// clang-format off
inline const LongOption kitchen_table[] = {
    {"alpha", ARG_NONE, nullptr, 'A'},        // 0
    {"alpine", ARG_NONE, nullptr, 'B'},       // 1
    {"alp", ARG_NONE, nullptr, 'C'},          // 2
    {"name", ARG_REQUIRED, nullptr, 'n'},     // 3
    {"optional", ARG_OPTIONAL, nullptr, 'o'}, // 4
    {"flag", ARG_NONE, &flag_target, 7},      // 5
    {"zero", ARG_NONE, nullptr, 0},           // 6
    {"twin", ARG_NONE, nullptr, 'T'},         // 7
    {"twin", ARG_NONE, nullptr, 'T'},         // 8
    {nullptr, 0, nullptr, 0},
};
// clang-format on

inline const int NO_INDEX = -99;

// What one call of next_option must return and leave behind; run_case checks all five fields. A
// result of -1 ends the scan. 0 stands for a reported error as well as for a flag record that
// stored its value, and ':' for a missing argument when the letters ask for that with a leading
// colon. 1 is an operand handed out in sequence, but also the value of the records "?" and "h" in
// program_table, where long_index is set as well.
struct Step {
    int result;
    // A null and an empty text are different expectations: --name= gives "", while --optional
    // without an equals sign gives null. When operands are returned in sequence, the operand
    // itself arrives here.
    const char* optarg;  // null: none expected
    // Index of the element where the next call goes on. It stays on a cluster until the last
    // letter is used: for -abcval the calls leave 1, 1 and then 2, as c takes "val" with it. At
    // the end it is the first operand in the final order, so it can fall: prog C: --verb gives 3
    // after --verb, then 2, because C: has moved behind it.
    int optind;
    // The letter at fault in the last short option error. Later calls do not clear it, so the scan
    // of -x- keeps 'x' in the steps after the error; run_case zeroes it once per scan. Bytes count
    // as unsigned: \xff is expected as 255, not -1.
    int optopt;
    // run_case writes NO_INDEX before each call, so the default asserts that the scanner left the
    // index alone, as it does for short options, operands, errors and the final -1. A matched
    // record gives its position: --ve expects 3, the place of "verb" in program_table.
    int long_index = NO_INDEX;  // what the index pointer holds after the call
};

// One scan from a fresh start: its inputs and the steps, vector and text it must produce. Rows are
// filled by position, so a new field belongs at the end with a default, as opterr has; in the
// middle it would shift the values of existing rows.
struct ScanCase {
    const char* title;
    // A colon after a letter asks for an argument, two make it optional. A leading '+' stops the
    // scan at the first operand, and a leading '-' returns operands as result 1. A leading colon
    // changes the result for a missing argument from 0 to ':', but the diagnostic is still
    // printed.
    const char* letters;
    // Ends at the record with a null name. A null table turns long options off, and --e is then
    // read as the letters '-' and 'e'.
    const LongOption* table;
    bool posixly_correct;
    // Starts with the program name, which opens the diagnostics, so optind 1 is the first
    // argument. run_case adds the closing null.
    std::vector<const char*> argv;
    // The last step must be the -1: run_case makes at most one call per step, so a list that stops
    // sooner leaves the end of the scan unchecked.
    std::vector<Step> steps;
    // Operands keep their order among themselves: prog a b --verb c -- d ends as prog --verb -- a
    // b c d, with optind 3 on a.
    std::vector<const char*> final_argv;  // empty: unchanged
    // The text of the whole scan in the order of the calls, compared exactly. A refused argument
    // is reported under the record's full name, so --he=1 names --help, while a missing one quotes
    // the option as typed, as with --na.
    const char* diagnostics;
    int opterr = 1;  // what opterr is set to before the scan
};

inline const int V = 'V';

// clang-format off
inline const ScanCase scan_cases[] = {
    // Ordering: operands move behind the options.
    {"no arguments", "V", program_table, false, {"prog"}, {{-1, nullptr, 1, 0}}, {}, ""},
    {"an operand moves behind a long option", "V", program_table, false,
     {"prog", "C:", "--verb"},
     {{0x1001, nullptr, 3, 0, 3}, {-1, nullptr, 2, 0}},
     {"prog", "--verb", "C:"}, ""},
    {"double dash ends the options and is moved with them", "V", program_table, false,
     {"prog", "a", "b", "--verb", "c", "--", "d"},
     {{0x1001, nullptr, 4, 0, 3}, {-1, nullptr, 3, 0}},
     {"prog", "--verb", "--", "a", "b", "c", "d"}, ""},
    {"operands after the options", "ab", nullptr, false,
     {"prog", "-a", "x", "-b", "y", "z"},
     {{'a', nullptr, 2, 0}, {'b', nullptr, 4, 0}, {-1, nullptr, 3, 0}},
     {"prog", "-a", "-b", "x", "y", "z"}, ""},
    {"operands before the options", "ab", nullptr, false,
     {"prog", "x", "y", "-a", "z", "-b"},
     {{'a', nullptr, 4, 0}, {'b', nullptr, 6, 0}, {-1, nullptr, 3, 0}},
     {"prog", "-a", "-b", "x", "y", "z"}, ""},
    {"the rotation keeps both blocks in order", "x", nullptr, false,
     {"prog", "a", "b", "-x", "c"},
     {{'x', nullptr, 4, 0}, {-1, nullptr, 2, 0}},
     {"prog", "-x", "a", "b", "c"}, ""},
    {"a lone dash is an operand", "a", nullptr, false,
     {"prog", "-", "-a"},
     {{'a', nullptr, 3, 0}, {-1, nullptr, 2, 0}},
     {"prog", "-a", "-"}, ""},
    {"after a double dash even --help is an operand", "V", program_table, false,
     {"prog", "--", "--help"}, {{-1, nullptr, 2, 0}}, {}, ""},
    {"a double dash alone", "V", program_table, false, {"prog", "--"}, {{-1, nullptr, 2, 0}}, {}, ""},
    {"POSIXLY_CORRECT stops at the first operand", "V", program_table, true,
     {"prog", "C:", "--help"}, {{-1, nullptr, 1, 0}}, {}, ""},
    {"a leading plus stops at the first operand", "+a", nullptr, false,
     {"prog", "-a", "x", "-a"},
     {{'a', nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {}, ""},
    {"a leading minus returns operands in sequence", "-V", nullptr, false,
     {"prog", "x", "-V", "y"},
     {{1, "x", 2, 0}, {V, nullptr, 3, 0}, {1, "y", 4, 0}, {-1, nullptr, 4, 0}}, {}, ""},
    {"in sequence, a double dash leaves the rest as operands", "-V", nullptr, false,
     {"prog", "-V", "--", "x"},
     {{V, nullptr, 2, 0}, {-1, nullptr, 3, 0}}, {}, ""},

    // The ordering character counts on the first call only.
    {"a leading plus is a letter on later calls", "+V", nullptr, false,
     {"prog", "-V", "-+"},
     {{V, nullptr, 2, 0}, {'+', nullptr, 3, 0}, {-1, nullptr, 3, 0}}, {}, ""},
    {"a leading minus is a letter on later calls", "-V", nullptr, false,
     {"prog", "-V", "-x-"},
     {{V, nullptr, 2, 0}, {0, nullptr, 2, 'x'}, {'-', nullptr, 3, 'x'}, {-1, nullptr, 3, 'x'}}, {},
     "prog: illegal option -- x\n"},
    {"a colon behind the plus counts on the first call", "+:a:", nullptr, false,
     {"prog", "-a"}, {{':', nullptr, 2, 'a'}, {-1, nullptr, 2, 'a'}}, {},
     "prog: option requires an argument -- a\n"},
    {"a colon behind the plus no longer counts later", "+:a:", nullptr, false,
     {"prog", "-b", "-a"},
     {{0, nullptr, 2, 'b'}, {0, nullptr, 3, 'a'}, {-1, nullptr, 3, 'a'}}, {},
     "prog: illegal option -- b\nprog: option requires an argument -- a\n"},

    // Single letters.
    {"a cluster with an attached argument", "abc:", nullptr, false,
     {"prog", "-abcval", "-ba"},
     {{'a', nullptr, 1, 0}, {'b', nullptr, 1, 0}, {'c', "val", 2, 0},
      {'b', nullptr, 2, 0}, {'a', nullptr, 3, 0}, {-1, nullptr, 3, 0}}, {}, ""},
    {"an illegal letter inside a cluster", "V", nullptr, false,
     {"prog", "-Vx"},
     {{V, nullptr, 1, 0}, {0, nullptr, 2, 'x'}, {-1, nullptr, 2, 'x'}}, {},
     "prog: illegal option -- x\n"},
    {"the colon is never an option letter", "a:", nullptr, false,
     {"prog", "-:"}, {{0, nullptr, 2, ':'}, {-1, nullptr, 2, ':'}}, {},
     "prog: illegal option -- :\n"},
    {"a byte above 0x7f is reported, never taken for the end", "V", nullptr, false,
     {"prog", "-\xff"}, {{0, nullptr, 2, 0xff}, {-1, nullptr, 2, 0xff}}, {},
     "prog: illegal option -- \xff\n"},
    {"a byte above 0x7f is a letter when the string offers it", "a\xe9", nullptr, false,
     {"prog", "-\xe9" "a"}, {{0xe9, nullptr, 1, 0}, {'a', nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {}, ""},
    {"a missing required argument", "a:", nullptr, false,
     {"prog", "-a"}, {{0, nullptr, 2, 'a'}, {-1, nullptr, 2, 'a'}}, {},
     "prog: option requires an argument -- a\n"},
    {"a missing required argument with a leading colon", ":a:", nullptr, false,
     {"prog", "-a"}, {{':', nullptr, 2, 'a'}, {-1, nullptr, 2, 'a'}}, {},
     "prog: option requires an argument -- a\n"},
    {"a required argument is the next element whatever it is", "a:", nullptr, false,
     {"prog", "-a", "-b"}, {{'a', "-b", 3, 0}, {-1, nullptr, 3, 0}}, {}, ""},
    {"an optional argument only when attached", "o::", nullptr, false,
     {"prog", "-ofile", "-o", "x"},
     {{'o', "file", 2, 0}, {'o', nullptr, 3, 0}, {-1, nullptr, 3, 0}}, {}, ""},
    {"without a table --e is a cluster that begins with a dash", "e-", nullptr, false,
     {"prog", "--e"}, {{'-', nullptr, 1, 0}, {'e', nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {}, ""},
    {"with a table a single dash still means letters", "V", program_table, false,
     {"prog", "-V", "--verb"}, {{V, nullptr, 2, 0}, {0x1001, nullptr, 3, 0, 3}, {-1, nullptr, 3, 0}},
     {}, ""},
    {"-h is no long option", "V", program_table, false,
     {"prog", "-h"}, {{0, nullptr, 2, 'h'}, {-1, nullptr, 2, 'h'}}, {},
     "prog: illegal option -- h\n"},

    // Long options: exact matches, abbreviations, ambiguity.
    {"exact names win over longer ones", "V", program_table, false,
     {"prog", "--h", "--v", "--ve", "--he", "--?"},
     {{1, nullptr, 2, 0, 1}, {0x1002, nullptr, 3, 0, 4}, {0x1001, nullptr, 4, 0, 3},
      {0x1000, nullptr, 5, 0, 2}, {1, nullptr, 6, 0, 0}, {-1, nullptr, 6, 0}}, {}, ""},
    {"an empty name is ambiguous", "V", program_table, false,
     {"prog", "--=x"}, {{0, nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {},
     "prog: option `--=x' is ambiguous\n"},
    {"an unknown name is shown with its value", "V", program_table, false,
     {"prog", "--foo=bar"}, {{0, nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {},
     "prog: unrecognized option `--foo=bar'\n"},
    {"a record of value 0 never matches", "", kitchen_table, false,
     {"prog", "--zero"}, {{0, nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {},
     "prog: unrecognized option `--zero'\n"},
    {"abbreviations and the exact name among them", "", kitchen_table, false,
     {"prog", "--al", "--alp", "--alph", "--alpi"},
     {{0, nullptr, 2, 0}, {'C', nullptr, 3, 0, 2}, {'A', nullptr, 4, 0, 0},
      {'B', nullptr, 5, 0, 1}, {-1, nullptr, 5, 0}}, {},
     "prog: option `--al' is ambiguous\n"},
    {"identical records are ambiguous unless typed in full", "", kitchen_table, false,
     {"prog", "--tw", "--twin"},
     {{0, nullptr, 2, 0}, {'T', nullptr, 3, 0, 7}, {-1, nullptr, 3, 0}}, {},
     "prog: option `--tw' is ambiguous\n"},

    // Long options: arguments.
    {"required arguments in both forms", "", kitchen_table, false,
     {"prog", "--name=", "--name", "--verb", "--na"},
     {{'n', "", 2, 0, 3}, {'n', "--verb", 4, 0, 3}, {0, nullptr, 5, 0}, {-1, nullptr, 5, 0}}, {},
     "prog: option `--na' requires an argument\n"},
    {"a missing long argument with a leading colon", ":", kitchen_table, false,
     {"prog", "--name"}, {{':', nullptr, 2, 0}, {-1, nullptr, 2, 0}}, {},
     "prog: option `--name' requires an argument\n"},
    {"an optional argument only after the equals sign", "", kitchen_table, false,
     {"prog", "--optional", "val", "--opt=x"},
     {{'o', nullptr, 2, 0, 4}, {'o', "x", 4, 0, 4}, {-1, nullptr, 3, 0}},
     {"prog", "--optional", "--opt=x", "val"}, ""},
    {"no argument is allowed, not even an empty one", "V", program_table, false,
     {"prog", "--verb=", "--he=1"},
     {{0, nullptr, 2, 0}, {0, nullptr, 3, 0}, {-1, nullptr, 3, 0}}, {},
     "prog: option `--verb' doesn't allow an argument\n"
     "prog: option `--help' doesn't allow an argument\n"},

    // opterr 0: the same results and state, no diagnostics.
    {"opterr 0 silences diagnostics only", ":a:", nullptr, false,
     {"prog", "-x", "-a"},
     {{0, nullptr, 2, 'x'}, {':', nullptr, 3, 'a'}, {-1, nullptr, 3, 'a'}}, {}, "", 0},
    {"opterr 0 silences a long option's diagnostic", "V", program_table, false,
     {"prog", "--nope", "--he=1"},
     {{0, nullptr, 2, 0}, {0, nullptr, 3, 0}, {-1, nullptr, 3, 0}}, {}, "", 0},
};
// clang-format on

}  // namespace options_cases

#endif

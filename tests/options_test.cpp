// The option scanner, driven through whole scans: each case gives the option
// letters, the long table, the vector and the environment, and expects the
// state after every call, the final vector and the exact diagnostics.
#include "options/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "options_cases.h"

namespace {

using namespace options_cases;

// Shows a null as (none) and an empty text as '', so a comparison tells the two apart and no
// string is built from a null pointer.
std::string describe(const char* text)
{
    return text == nullptr ? "(none)" : std::string("'") + text + "'";
}

void run_case(const ScanCase& scan)
{
    SCOPED_TRACE(scan.title);
    if (scan.posixly_correct) {
        setenv("POSIXLY_CORRECT", "", 1);  // an empty value counts
    } else {
        unsetenv("POSIXLY_CORRECT");
    }

    // Private copies: the scanner may reorder the vector, never the texts.
    std::vector<std::string> texts(scan.argv.begin(), scan.argv.end());
    // Pointers into texts, taken once that vector is complete; growing it afterwards could leave
    // them dangling.
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(scan.argv.size());

    // Zero, not 1, makes the scanner drop the previous case and start afresh with this one's
    // letters and environment.
    options::optind = 0;
    options::optopt = 0;
    options::opterr = scan.opterr;
    // The capture spans all calls, so the messages come out as one text. The checks in the loop
    // are EXPECT, which do not return, so the capture is ended and opterr and the environment are
    // put back even when a check fails.
    testing::internal::CaptureStderr();
    for (size_t call = 0; call < scan.steps.size(); ++call) {
        const Step& want = scan.steps[call];
        SCOPED_TRACE("call " + std::to_string(call + 1));
        int index = NO_INDEX;
        const int result = options::next_option(argc, argv.data(), scan.letters, scan.table, &index);
        EXPECT_EQ(result, want.result);
        EXPECT_EQ(describe(options::optarg), describe(want.optarg));
        EXPECT_EQ(options::optind, want.optind);
        EXPECT_EQ(options::optopt, want.optopt);
        EXPECT_EQ(index, want.long_index);
        if (result == -1) {
            EXPECT_EQ(call + 1, scan.steps.size()) << "the scan ended early";
            break;
        }
    }
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    unsetenv("POSIXLY_CORRECT");
    options::opterr = 1;

    EXPECT_EQ(diagnostics, scan.diagnostics);
    const std::vector<const char*>& expected = scan.final_argv.empty() ? scan.argv : scan.final_argv;
    // Leaves out the closing null, from which no string can be built.
    std::vector<std::string> final_argv(argv.begin(), argv.end() - 1);
    EXPECT_EQ(final_argv, std::vector<std::string>(expected.begin(), expected.end()));
}

TEST(OptionScanner, Scans)
{
    for (const ScanCase& scan : scan_cases) {
        run_case(scan);
    }
}

TEST(OptionScanner, FlagRecordStoresItsValue)
{
    flag_target = 0;
    run_case({"a flag record stores its value and returns 0",
              "",
              kitchen_table,
              false,
              {"prog", "--fl"},
              {{0, nullptr, 2, 0, 5}, {-1, nullptr, 2, 0}},
              {},
              ""});
    EXPECT_EQ(flag_target, 7);
}

TEST(OptionScanner, EmptyVectorEndsAtOnce)
{
    // Not even a program name: the scan must end with no text to read.
    char* argv[] = {nullptr};
    options::optind = 0;
    EXPECT_EQ(options::next_option(0, argv, "V", program_table, nullptr), -1);
}

TEST(OptionScanner, SettingOptindToZeroStartsAfresh)
{
    char prog[] = "prog";
    char operand[] = "x";
    char option[] = "-V";
    char* argv[] = {prog, operand, option, nullptr};
    unsetenv("POSIXLY_CORRECT");
    // The first pass leaves prog -V x, so the second starts from a vector already in order. It
    // must still return 'V' and then -1 with optind 2, as no position from the first scan may
    // remain.
    for (int scan = 0; scan < 2; ++scan) {
        options::optind = 0;
        EXPECT_EQ(options::next_option(3, argv, "V", nullptr, nullptr), 'V');
        EXPECT_EQ(options::next_option(3, argv, "V", nullptr, nullptr), -1);
        EXPECT_EQ(options::optind, 2);
        EXPECT_STREQ(argv[2], "x");
    }
}

}  // namespace

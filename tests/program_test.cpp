// The whole program run against the scripted kernel32: the exact calls and
// their arguments, every message on its stream, and the exit statuses as a
// shell sees them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

using messages::ALL_VOLUMES;
using messages::BANNER;
using messages::HINT;
using messages::synced;
using messages::USAGE;

// First line of every expected log. It is a plain pointer, so it can be added to a std::string but
// not to a literal; the loop test wraps it for that reason.
const char* const SET_ERROR_MODE = "SetErrorMode 0x8001\n";

// The calls of one flush, as the scripted kernel32 logs them.
std::string create_call(const std::string& name)
{
    return "CreateFileA \\\\.\\" + name + " 0xc0000000 3 null 3 0x80 null\n";
}

// Handles are numbered from 1 and count successful opens only: when C: opens, D: is refused and E:
// opens, E: has handle 2.
std::string opened(const std::string& name, int handle)
{
    const std::string number = std::to_string(handle);
    return create_call(name) + "FlushFileBuffers " + number + "\n";
}

// After a refused open the reason is read and no flush is tried.
std::string open_refused(const std::string& name)
{
    return create_call(name) + "GetLastError\n";
}

// The reason is read at once after the failed flush.
std::string sync_refused(const std::string& name, int handle)
{
    const std::string number = std::to_string(handle);
    return create_call(name) + "FlushFileBuffers " + number + "\nGetLastError\n";
}

// What the scripted kernel32 is told for one run. run_fake passes each field as an environment
// variable, and a null removes the variable, so a setting in the tester's own environment cannot
// reach the program.
struct Script {
    const char* drives = nullptr;
    // A device name and the error code its open fails with: "C:=5" comes back in the message as
    // 00000005. sync_errors has the same form for the flush.
    const char* open_errors = nullptr;
    const char* sync_errors = nullptr;
    bool posixly_correct = false;
};

struct FakeRun {
    RunResult result;
    std::string calls;
};

// Runs the program once and returns its output with the log of its calls. A missing scratch
// directory is recorded by ADD_FAILURE, since the ASSERT macros work only in functions that return
// void; the caller then gets exit code -1 and empty texts.
FakeRun run_fake(const std::vector<std::string>& args, const Script& script = Script(), bool combine = false)
{
    FakeRun run;
    const std::string dir = make_temp_dir();
    if (dir.empty()) {
        ADD_FAILURE() << "no scratch directory for the call log";
        return run;
    }
    // Must live until run_program returns, because the environment list holds only a pointer to
    // its characters.
    const std::string log = dir + "/calls";
    RunOptions options;
    options.combine_streams = combine;
    options.environment = {
        {"TARNU_FAKE_LOG", log.c_str()},
        {"TARNU_FAKE_DRIVES", script.drives},
        {"TARNU_FAKE_OPEN_ERRORS", script.open_errors},
        {"TARNU_FAKE_SYNC_ERRORS", script.sync_errors},
        {"POSIXLY_CORRECT", script.posixly_correct ? "1" : nullptr},
    };
    run.result = run_program(TARNU_FAKE_EXE, args, options);
    run.calls = read_file(log);
    // rmdir removes only an empty directory, so the log goes first.
    unlink(log.c_str());
    rmdir(dir.c_str());
    return run;
}

// One run with a single target. The message is expected on standard output after the banner even
// when the flush fails, and standard error stays empty. The status tells the outcomes apart: 0 for
// success, 252 for a failed flush, 254 for a name that is too long and 255 for a refused open.
struct FlushCase {
    const char* title;
    std::string name;
    Script script;
    std::string message;
    int exit_code;
    std::string calls;  // after SetErrorMode
};

TEST(ProgramRun, FlushesTheOneNamedTarget)
{
    // The two sides of the length limit: 504 characters reach the open, 505 end with 254 and a log
    // that holds only the SetErrorMode line.
    const std::string long_name(504, 'x');
    const std::string too_long(505, 'x');
    Script open_denied;
    open_denied.open_errors = "C:=5";
    Script open_missing;
    open_missing.open_errors = "Q:=2";
    Script sync_fails;
    sync_fails.sync_errors = "C:=0x57";
    Script big_code;
    // A code with its top bit set: it must be printed as deadbeef, not as a negative number.
    big_code.sync_errors = "D:=0xdeadbeef";

    // clang-format off
    const FlushCase cases[] = {
        {"success", "C:", {}, synced("C:"), 0, opened("C:", 1)},
        {"the name is used as typed", "c:", {}, synced("c:"), 0, opened("c:", 1)},
        {"any device name", "PhysicalDrive0", {}, synced("PhysicalDrive0"), 0,
         opened("PhysicalDrive0", 1)},
        {"a trailing backslash stays", "C:\\", {}, synced("C:\\"), 0, opened("C:\\", 1)},
        {"percent signs are text, not format", "%s%n%x", {}, synced("%s%n%x"), 0,
         opened("%s%n%x", 1)},
        {"an empty name", "", {}, synced(""), 0, opened("", 1)},
        {"504 characters pass", long_name, {}, synced(long_name), 0, opened(long_name, 1)},
        {"505 characters are refused before any open", too_long, {},
         messages::too_long(too_long), 254, ""},
        {"open denied", "C:", open_denied, messages::not_opened("C:", "00000005"), 255,
         open_refused("C:")},
        {"no such drive", "Q:", open_missing, messages::not_opened("Q:", "00000002"), 255,
         open_refused("Q:")},
        {"flush fails, reason read at once", "C:", sync_fails,
         messages::not_synced("C:", "00000057"), 252, sync_refused("C:", 1)},
        {"all eight digits of a reason", "D:", big_code,
         messages::not_synced("D:", "deadbeef"), 252, sync_refused("D:", 1)},
    };
    // clang-format on
    for (const FlushCase& test : cases) {
        SCOPED_TRACE(test.title);
        const FakeRun run = run_fake({test.name}, test.script);
        EXPECT_EQ(run.result.out, BANNER + test.message);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.exit_code, test.exit_code);
        EXPECT_EQ(run.calls, SET_ERROR_MODE + test.calls);
    }
}

// One run without arguments, which asks for the drive mask and tries the volumes in turn. Unlike a
// single target's, its status stays 0 when a volume fails.
struct LoopCase {
    const char* title;
    Script script;
    std::string messages;  // after "Syncing all volumes..."
    std::string calls;     // after GetLogicalDrives
};

// Every volume flushed successfully, in this order.
LoopCase all_synced(const char* title, const Script& script, const std::vector<std::string>& volumes)
{
    // Builds the output and the log from one list, so the two cannot disagree. The handle is
    // raised before use, so the first volume has 1; an empty list leaves both texts empty.
    LoopCase test{title, script, "", ""};
    int handle = 0;
    for (const std::string& volume : volumes) {
        test.messages += synced(volume);
        test.calls += opened(volume, ++handle);
    }
    return test;
}

TEST(ProgramRun, AllVolumesLoopFollowsTheMask)
{
    Script none;
    none.drives = "0";
    Script floppies;
    floppies.drives = "0x3";
    Script some;
    // Bit 0 is A:. 0x17 sets bits 0, 1, 2 and 4, and 0x2000000 sets bit 25, which is Z:. A: and B:
    // are skipped, so C:, E: and Z: are expected.
    some.drives = "0x2000017";  // A: B: C: E: Z:
    Script high_bit;
    // 'A' is 65, and 65 + 31 is 96, the backtick, so the highest bit yields the volume `: in the
    // expected list.
    high_bit.drives = "0x80000004";  // C: and bit 31
    Script failures;
    // One volume for each outcome: C: succeeds, D: cannot be opened and E: fails in the flush,
    // which shows that the loop goes on after a failure.
    failures.drives = "0x1c";  // C: D: E:
    failures.open_errors = "D:=3";
    failures.sync_errors = "E:=1";

    // clang-format off
    const LoopCase cases[] = {
        all_synced("an empty mask still announces the run", none, {}),
        all_synced("A: and B: are never flushed", floppies, {}),
        all_synced("letters in ascending order", some, {"C:", "E:", "Z:"}),
        all_synced("bit 31 is the character 'A' plus 31", high_bit, {"C:", "`:"}),
        {"failures do not change the status", failures,
         synced("C:") + messages::not_opened("D:", "00000003") +
             messages::not_synced("E:", "00000001"),
         opened("C:", 1) + open_refused("D:") + sync_refused("E:", 2)},
    };
    // clang-format on
    for (const LoopCase& test : cases) {
        SCOPED_TRACE(test.title);
        const FakeRun run = run_fake({}, test.script);
        EXPECT_EQ(run.result.out, BANNER + std::string(ALL_VOLUMES) + test.messages);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_EQ(run.calls, std::string(SET_ERROR_MODE) + "GetLogicalDrives\n" + test.calls);
    }
}

// One command line and its effect. Usage, hint and scanner messages go to standard error, volume
// messages to standard output after the banner. Exactly one operand is a target; none or two mean
// all volumes.
struct CommandLineCase {
    const char* title;
    std::vector<std::string> args;
    bool posixly_correct;
    std::string out;  // after the banner
    std::string err;
    int exit_code;
    std::string calls;  // after SetErrorMode
};

TEST(ProgramRun, CommandLine)
{
    const std::string all_of_c = std::string("GetLogicalDrives\n") + opened("C:", 1);
    const std::string all_out = ALL_VOLUMES + synced("C:");
    // clang-format off
    const CommandLineCase cases[] = {
        {"--help", {"--help"}, false, "", USAGE, 0, ""},
        // One row per action: the abbreviations belong to the scanner's cases.
        {"--?", {"--?"}, false, "", USAGE, 0, ""},
        {"help wins over a target", {"C:", "--help"}, false, "", USAGE, 0, ""},
        {"-h is refused by the scanner", {"-h"}, false, "", "Tarnu: illegal option -- h\n" + std::string(HINT),
         254, ""},
        {"--v has no action", {"--v"}, false, "", HINT, 254, ""},
        {"-V has no action", {"-V"}, false, "", HINT, 254, ""},
        {"--help=x", {"--help=x"}, false, "",
         "Tarnu: option `--help' doesn't allow an argument\n" + std::string(HINT), 254, ""},
        {"an unknown long option", {"--bogus", "C:"}, false, "",
         "Tarnu: unrecognized option `--bogus'\n" + std::string(HINT), 254, ""},
        {"an ambiguous empty name", {"--="}, false, "", "Tarnu: option `--=' is ambiguous\n" + std::string(HINT),
         254, ""},
        {"--verb before the target", {"--verb", "C:"}, false, synced("C:"), "", 0, opened("C:", 1)},
        {"--verb after the target", {"C:", "--ve"}, false, synced("C:"), "", 0, opened("C:", 1)},
        {"no arguments", {}, false, all_out, "", 0, all_of_c},
        {"--verb alone", {"--verb"}, false, all_out, "", 0, all_of_c},
        {"two operands", {"C:", "D:"}, false, all_out, "", 0, all_of_c},
        {"-- alone", {"--"}, false, all_out, "", 0, all_of_c},
        {"an option after -- is a target", {"--", "--help"}, false, synced("--help"), "", 0,
         opened("--help", 1)},
        {"POSIXLY_CORRECT stops at the operand", {"C:", "--help"}, true, all_out, "", 0, all_of_c},
        {"POSIXLY_CORRECT with the option first", {"--verb", "C:"}, true, synced("C:"), "", 0,
         opened("C:", 1)},
    };
    // clang-format on
    for (const CommandLineCase& test : cases) {
        SCOPED_TRACE(test.title);
        Script script;
        // Bit 2 alone, so all volumes means C: only. The log still tells such a run from a single
        // target, as it has the GetLogicalDrives line.
        script.drives = "0x4";
        script.posixly_correct = test.posixly_correct;
        const FakeRun run = run_fake(test.args, script);
        EXPECT_EQ(run.result.out, BANNER + test.out);
        EXPECT_EQ(run.result.err, test.err);
        EXPECT_EQ(run.result.exit_code, test.exit_code);
        // The error mode is set before the command line is read: even a run
        // that ends on help or an error has set it, and touches nothing else.
        EXPECT_EQ(run.calls, SET_ERROR_MODE + test.calls);
    }
}

// With both streams in one file, the text shows the order of writing. A banner held in a buffer
// until exit would land behind the usage text or the hint, which separate files could not reveal.
TEST(ProgramRun, CombinedLogKeepsTheOrderOfWriting)
{
    EXPECT_EQ(run_fake({"--help"}, Script(), true).result.out, BANNER + std::string(USAGE));
    EXPECT_EQ(run_fake({"-h"}, Script(), true).result.out,
              BANNER + std::string("Tarnu: illegal option -- h\n") + HINT);
    EXPECT_EQ(run_fake({"-V"}, Script(), true).result.out, BANNER + std::string(HINT));
}

}  // namespace

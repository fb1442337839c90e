// The real Tarnu on this machine's own filesystems: it flushes them for
// real, the all-volumes run calls sync(2), so these are no quick tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "messages.h"
#include "run_program.h"

namespace {

using messages::BANNER;

// What a run prints for one name: the banner, then that name's message.
std::string synced(const std::string& name)
{
    return BANNER + messages::synced(name);
}

std::string not_opened(const std::string& name, const char* code)
{
    return BANNER + messages::not_opened(name, code);
}

int truncate_to(const std::string& path, off_t size)
{
    std::ofstream(path, std::ios::binary).close();
    return truncate(path.c_str(), size);
}

// What 'command' prints, without its last line feed.
std::string command_output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

class NativeTarnu : public WithTempDir {
protected:
    static RunResult tarnu(const std::vector<std::string>& args)
    {
        RunOptions options;
        options.deadline_seconds = 120;  // a flush of a busy disk may take a while
        return run_program(TARNU_EXE, args, options);
    }
};

TEST_F(NativeTarnu, FlushesWhatHoldsAPath)
{
    const std::string file = dir + "/file";
    std::ofstream(file) << "data\n";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink("/", link.c_str()), 0);
    const std::string spaced = dir + "/with space";
    ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
    // Past 2 GiB, which a 32-bit program opens only with 64-bit offsets.
    const std::string large = dir + "/large.img";
    std::ofstream(large).close();
    ASSERT_EQ(truncate(large.c_str(), off_t{3} << 30), 0);

    // A FIFO without a writer must neither block the open nor the run.
    for (const std::string& name : {std::string("/"), dir, file, fifo, link, spaced, large,
                                    std::string("/dev/null"), std::string("C:"), std::string("c:")}) {
        SCOPED_TRACE(name);
        const RunResult run = tarnu({name});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, synced(name));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, 0);
    }
}

TEST_F(NativeTarnu, RefusesWhatCannotBeFlushed)
{
    const std::string missing = dir + "/missing";
    const std::string percent = dir + "/100%s%n";
    const std::string long_name(505, 'x');
    const struct {
        std::string name;
        std::string out;
        int exit_code;
    } cases[] = {
        {missing, not_opened(missing, "00000002"), 255},
        {percent, not_opened(percent, "00000002"), 255},
        {"", not_opened("", "00000002"), 255},
        {missing + "/below", not_opened(missing + "/below", "00000002"), 255},
        {"A:", not_opened("A:", "00000002"), 255},  // A: and B: never exist here
        {"B:", not_opened("B:", "00000002"), 255},
        {long_name, BANNER + messages::too_long(long_name), 254},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const RunResult run = tarnu({test.name});
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, test.exit_code);
    }
}

TEST_F(NativeTarnu, AllVolumesRunFlushesTheRootAsC)
{
    const RunResult run = tarnu({});
    const std::string start = BANNER + messages::ALL_VOLUMES + messages::synced("C:");
    EXPECT_EQ(run.out.substr(0, start.size()), start);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
}

// Output that cannot be written changes neither the flush nor its status.
TEST_F(NativeTarnu, OutputFailuresKeepTheFlushStatus)
{
    const std::string missing = dir + "/missing";
    for (int kind = 0; kind < 3; ++kind) {
        RunOptions options;
        options.stdout_path = kind == 0 ? "/dev/full" : nullptr;
        options.close_stdout = kind == 1;
        options.broken_pipe_stdout = kind == 2;
        SCOPED_TRACE(kind == 0 ? "/dev/full" : kind == 1 ? "closed" : "broken pipe");
        EXPECT_EQ(run_program(TARNU_EXE, {"/"}, options).exit_code, 0);
        EXPECT_EQ(run_program(TARNU_EXE, {}, options).exit_code, 0);
        EXPECT_EQ(run_program(TARNU_EXE, {missing}, options).exit_code, 255);
        EXPECT_EQ(run_program(TARNU_EXE, {std::string(505, 'x')}, options).exit_code, 254);
        EXPECT_EQ(run_program(TARNU_EXE, {"-V"}, options).exit_code, 254);
        EXPECT_EQ(run_program(TARNU_EXE, {"--help"}, options).exit_code, 0);
    }
}

// How often a run of Tarnu with 'args' opened a path that begins with
// 'prefix', as strace sees it; -1 without strace.
int opened(const std::string& trace, const std::string& prefix);

int opens(const std::string& trace, const std::string& args, const std::string& prefix)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
        return -1;
    }
#ifdef TARNU_TEST_EMULATOR
    const std::string program = TARNU_TEST_EMULATOR " '" TARNU_EXE "'";
#else
    const std::string program = "'" TARNU_EXE "'";
#endif
    const std::string command =
        "strace -f -e trace=open,openat -o '" + trace + "' " + program + " " + args + " >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1);
    return opened(trace, prefix);
}

// How many opens of paths that begin with 'prefix' the trace holds.
int opened(const std::string& trace, const std::string& prefix)
{
    const std::string text = read_file(trace);
    int count = 0;
    const std::string quoted = "\"" + prefix;
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        ++count;
    }
    return count;
}

const std::string MOUNT_TABLE = "/proc/self/mountinfo";

// A path is flushed without reading the mount table; a drive letter reads
// it once, whatever the command, and neither reads sysfs but for the check
// of an ext4 that an error stopped.  Under an emulator strace sees the
// emulator's own opens of /sys as well, and only the mount table is
// counted.
TEST_F(NativeTarnu, ReadsTheMountTableOnceAtMost)
{
    if (opens(dir + "/trace", "/", MOUNT_TABLE) < 0) {
        GTEST_SKIP() << "strace is not installed";
    }
#ifdef TARNU_TEST_EMULATOR
    const bool count_sysfs = false;
#else
    const bool count_sysfs = true;
#endif
    for (const std::string args : {"/", "C:", "D:", "Z:", "", "C: D: E:"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(opens(dir + "/trace", args, MOUNT_TABLE), args == "/" || args == "C:" ? 0 : 1);
        if (count_sysfs) {
            // Only what tells an ext4 that an error stopped: the device's
            // name, then its error count.
            const int sysfs = opens(dir + "/trace", args, "/sys/");
            const int names = opened(dir + "/trace", "/sys/dev/block/");
            const int ext4 = opened(dir + "/trace", "/sys/fs/ext4/");
            EXPECT_EQ(sysfs, names + ext4);
            EXPECT_LE(ext4, names);
        }
    }
}

// A block device reads the mount table once and sysfs for what is built
// on it: a loop device of the test's own, attached for it.
TEST_F(NativeTarnu, ReadsSysfsForABlockDevice)
{
#ifdef TARNU_TEST_EMULATOR
    GTEST_SKIP() << "under the emulator, strace sees the emulator's own opens of /sys as well";
#endif
    if (geteuid() != 0 || std::system("command -v losetup strace >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root, losetup and strace";
    }
    const std::string image = dir + "/image";
    ASSERT_EQ(truncate_to(image, 1 << 20), 0);
    const std::string device = command_output("losetup -f --show '" + image + "'");
    ASSERT_EQ(device.compare(0, 9, "/dev/loop"), 0) << device;
    EXPECT_EQ(opens(dir + "/trace", device, MOUNT_TABLE), 1);
    EXPECT_GE(opens(dir + "/trace", device, "/sys/"), 1);
    EXPECT_EQ(std::system(("losetup -d '" + device + "'").c_str()), 0);
}

}  // namespace

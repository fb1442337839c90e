// Runs a program as a child process and collects what it wrote and how it
// ended, with a deadline so that a hang fails the test instead of the run.
#ifndef TARNU_TESTS_RUN_PROGRAM_H
#define TARNU_TESTS_RUN_PROGRAM_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct RunOptions {
    // Variables to set; a null value removes the variable.
    std::vector<std::pair<std::string, const char*>> environment;
    bool combine_streams = false;       // standard error into standard output
    const char* stdout_path = nullptr;  // e.g. /dev/full; its text is then not collected
    bool close_stdout = false;
    bool broken_pipe_stdout = false;  // a pipe whose reader is gone
    int deadline_seconds = 60;
};

struct RunResult {
    int exit_code = -1;  // as a shell's $? shows it; -1 when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv[0] of the child is "Tarnu", whatever the file is called.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = RunOptions());

std::string read_file(const std::string& path);

// A fresh, empty directory under the temporary directory.
std::string make_temp_dir();

// A test with a scratch directory of its own, removed afterwards.
class WithTempDir : public testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string dir;
};

#endif

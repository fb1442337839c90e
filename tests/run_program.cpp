/*
 * Starts a program in a forked child with a chosen environment and chosen standard streams, waits
 * for it up to a deadline and returns its text and exit status. By default the output goes to
 * files in a fresh scratch directory, so a long text cannot block the child as a full pipe would;
 * the files are read after the wait and then removed. The argument vector is complete before the
 * fork, and the environment is changed in the child alone. A failed redirection ends the child
 * with 126 and a failed exec with 127, which the caller sees as ordinary exit codes.
 */
#include "run_program.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// A file that cannot be opened reads as an empty text, which is what err becomes when the streams
// are combined.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnu-test-XXXXXX";
    // mkdtemp writes the final name over the X's in the string itself, so pattern then names the
    // directory.
    if (mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    return pattern;
}

static void redirect(int fd, const char* path, int flags)
{
    const int opened = open(path, flags, 0600);
    if (opened < 0 || dup2(opened, fd) < 0) {
        // _exit, because the child is a copy of the test process: exit would run its exit handlers
        // and flush its buffered output a second time.
        _exit(126);
    }
    close(opened);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options)
{
    RunResult result;
    const std::string dir = make_temp_dir();
    if (dir.empty()) {
        // Never fall back to writing out, err and calls at the root.
        ADD_FAILURE() << "no scratch directory for the run: " << std::strerror(errno);
        return result;
    }
    const std::string out_path = dir + "/out";
    const std::string err_path = dir + "/err";

    std::vector<char*> argv;
    std::string name = "Tarnu";
#ifdef TARNU_TEST_EMULATOR
    // A foreign build's program runs under the emulator, whose dynamic
    // loader is given the program's argv[0] to pass on.
    std::vector<std::string> emulator;
    std::string words = TARNU_TEST_EMULATOR;
    for (std::size_t start = 0; start < words.size();) {
        // At the last word find returns npos, which min cuts to the length: "a -b" gives "a" and
        // then "-b", and start becomes 5, past the end.
        const std::size_t end = std::min(words.find(' ', start), words.size());
        emulator.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    emulator.push_back("--argv0");
    emulator.push_back(name);
    emulator.push_back(program);
    for (std::string& word : emulator) {
        argv.push_back(&word[0]);
    }
    const std::string started = emulator.front();
#else
    argv.push_back(&name[0]);
    const std::string& started = program;
#endif
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        for (const auto& variable : options.environment) {
            if (variable.second == nullptr) {
                unsetenv(variable.first.c_str());
            } else {
                setenv(variable.first.c_str(), variable.second, 1);
            }
        }
        redirect(0, "/dev/null", O_RDONLY);
        int pipe_ends[2];
        if (options.close_stdout) {
            // The err file opened below then takes number 1, the lowest one free; redirect copies
            // it to 2 and closes 1 again.
            close(1);
        } else if (options.broken_pipe_stdout) {
            if (pipe(pipe_ends) != 0 || dup2(pipe_ends[1], 1) < 0) {
                _exit(126);
            }
            // With the only reading end closed, a write to descriptor 1 raises SIGPIPE or fails
            // with EPIPE.
            close(pipe_ends[0]);
            close(pipe_ends[1]);
        } else {
            redirect(1, options.stdout_path != nullptr ? options.stdout_path : out_path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (options.combine_streams) {
            // Both descriptors share one file position, so the texts stand in the order written.
            // Descriptor 1 must already have its final target here.
            dup2(1, 2);
        } else {
            redirect(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        }
        execv(started.c_str(), argv.data());
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.deadline_seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            result.timed_out = true;
            // A child in an uninterruptible flush (a dead network volume)
            // outlives even SIGKILL for a while: wait for it, but not forever.
            const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(child, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > reaped_by) {
                    ADD_FAILURE() << program << " did not end within 10 seconds of SIGKILL";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(dir.c_str());
    return result;
}

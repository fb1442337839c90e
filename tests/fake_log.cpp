/*
 * Appends each formatted call to the file TARNU_FAKE_LOG names, opening and closing it every time,
 * so that the log is complete wherever the program stops; text past 1023 bytes is cut.
 */
#include "fake_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void log_call(const char* format, ...)
{
    const char* path = std::getenv("TARNU_FAKE_LOG");
    if (path == nullptr) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, line, std::strlen(line));
        static_cast<void>(written);
        close(fd);
    }
}

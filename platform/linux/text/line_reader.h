// A small text file of the kernel's (/proc/swaps, /proc/PID/maps,
// /proc/meminfo) read line by line in a fixed buffer.  A line longer than
// the buffer is given as far as it fits, the rest passed over: the fields
// that are read come first on every line.
#ifndef TARNU_PLATFORM_LINUX_TEXT_LINE_READER_H
#define TARNU_PLATFORM_LINUX_TEXT_LINE_READER_H

#include <stddef.h>

constexpr size_t LINE_READER_SIZE = 8192;

struct LineReader {
    int fd;
    size_t start;  // the unread part of 'buffer'
    size_t end;
    bool ended;
    bool skipping;  // the last line given did not fit: its rest is passed over
    int error;      // read's errno value once a read failed
    char buffer[LINE_READER_SIZE + 1];
};

// Returns 0 or open's errno value; the reader is closed either way.
int line_reader_open(LineReader* reader, const char* path);

// The next line without its line feed, valid until the next call, or null
// at the end of the file or on a read error.
const char* line_reader_next(LineReader* reader);

// 0, or the errno value of the read that ended the file early.
int line_reader_error(const LineReader* reader);

void line_reader_close(LineReader* reader);

#endif

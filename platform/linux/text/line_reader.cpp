/*
 * Gives a file's lines one at a time as pointers into a fixed buffer, with each line feed
 * overwritten by a NUL. The unread bytes lie from start to end; line_reader_next searches them and
 * calls fill only when they hold no line feed. A line that fills the buffer is given cut, and the
 * skipping flag makes the next call drop its rest first.
 */
#include "platform/linux/text/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

int line_reader_open(LineReader* reader, const char* path)
{
    reader->start = 0;
    reader->end = 0;
    reader->ended = false;
    reader->skipping = false;
    reader->error = 0;
    reader->fd = open(path, O_RDONLY | O_CLOEXEC);
    return reader->fd < 0 ? errno : 0;
}

// Reads more behind what is left unread; false at the end or on an error.
static bool fill(LineReader* reader)
{
    if (reader->ended || reader->fd < 0) {
        return false;
    }
    // Makes room behind the unread bytes: with start 8000 and end 8192, 192 bytes move and up to
    // 8000 can be read.
    memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
    reader->end -= reader->start;
    reader->start = 0;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + reader->end, LINE_READER_SIZE - reader->end);
    } while (count < 0 && errno == EINTR);
    // Zero means the end of the file only because callers leave room: line_reader_next returns a
    // full buffer before coming here, and skip_line empties it.
    if (count <= 0) {
        reader->ended = true;
        reader->error = count < 0 ? errno : 0;
        return false;
    }
    reader->end += static_cast<size_t>(count);
    return true;
}

// Passes over the rest of a line that did not fit.
static void skip_line(LineReader* reader)
{
    for (;;) {
        reader->start = reader->end;
        if (!fill(reader)) {
            return;
        }
        char* line_feed = static_cast<char*>(memchr(reader->buffer, '\n', reader->end));
        if (line_feed != nullptr) {
            reader->start = static_cast<size_t>(line_feed - reader->buffer) + 1;
            return;
        }
    }
}

const char* line_reader_next(LineReader* reader)
{
    if (reader->skipping) {
        reader->skipping = false;
        skip_line(reader);
    }
    for (;;) {
        char* line = reader->buffer + reader->start;
        const size_t unread = reader->end - reader->start;
        char* line_feed = static_cast<char*>(memchr(line, '\n', unread));
        if (line_feed != nullptr) {
            *line_feed = '\0';
            reader->start += static_cast<size_t>(line_feed - line) + 1;
            return line;
        }
        if (unread == LINE_READER_SIZE) {
            // Its first bytes are the line; the next call passes over the rest.
            reader->buffer[LINE_READER_SIZE] = '\0';
            reader->start = reader->end;
            reader->skipping = true;
            return reader->buffer;
        }
        // A failed fill may still have moved the unread bytes, so the line's address is taken
        // again below. After a read error too, the bytes left are given before null follows.
        if (!fill(reader)) {
            if (unread == 0) {
                return nullptr;
            }
            // A last line without a line feed.
            line = reader->buffer + reader->start;
            line[unread] = '\0';
            reader->start = reader->end;
            return line;
        }
    }
}

int line_reader_error(const LineReader* reader)
{
    return reader->error;
}

void line_reader_close(LineReader* reader)
{
    if (reader->fd >= 0) {
        close(reader->fd);
        reader->fd = -1;
    }
}

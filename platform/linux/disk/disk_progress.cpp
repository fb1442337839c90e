/*
 * Runs a background thread that redraws one terminal line from two kernel counters: the sectors a
 * disk has written and the memory still waiting to be written. Starting takes a baseline of the
 * sector count, and each timed wake shows the total since then and the rate since the last good
 * reading. The caller and the thread share the Progress structure, whose lock guards the stop flag
 * and pairs with the condition that cuts a wait short. Initialisation comes first, and stopping
 * joins the thread before its lock goes away.
 */
#include "platform/linux/disk/disk_progress.h"

#include <pthread.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/linux/text/line_reader.h"
#include "platform/linux/text/sysfs_files.h"

constexpr long INTERVAL_MS = 500;

// The disk's sectors written so far: the seventh field of its stat.
static bool sectors_written(const char* stat_path, unsigned long long* sectors)
{
    char text[512];
    if (read_small_file(stat_path, text, sizeof text) != 0) {
        return false;
    }
    // Each strtoull skips leading blanks and leaves 'end' after the digits, so six rounds land on
    // the seventh field. No digits means the line is too short, which fails instead of counting as
    // 0.
    const char* field = text;
    for (int skip = 0; skip < 6; ++skip) {
        char* end = nullptr;
        strtoull(field, &end, 10);
        if (end == field) {
            return false;
        }
        field = end;
    }
    char* end = nullptr;
    *sectors = strtoull(field, &end, 10);
    return end != field;
}

// Dirty and Writeback of /proc/meminfo, in bytes.
static unsigned long long unwritten_bytes(const char* memory_path)
{
    LineReader reader;
    unsigned long long kilobytes = 0;
    if (line_reader_open(&reader, memory_path) == 0) {
        const char* line = nullptr;
        while ((line = line_reader_next(&reader)) != nullptr) {
            // The colon in each prefix keeps longer names such as WritebackTmp out of the sum.
            if (strncmp(line, "Dirty:", 6) == 0 || strncmp(line, "Writeback:", 10) == 0) {
                kilobytes += strtoull(strchr(line, ':') + 1, nullptr, 10);
            }
        }
    }
    line_reader_close(&reader);
    return kilobytes * 1024;
}

// A terminal that cannot be written to loses its progress line, nothing else.
static void write_all(const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t count = write(STDERR_FILENO, text, size);
        if (count <= 0) {
            return;
        }
        text += count;
        size -= static_cast<size_t>(count);
    }
}

static void show(const Progress* progress, unsigned long long written, unsigned long long rate)
{
    char written_text[32];
    char rate_text[32];
    char dirty_text[32];
    format_size(written, written_text, sizeof written_text);
    format_size(rate, rate_text, sizeof rate_text);
    format_size(unwritten_bytes(progress->memory_path), dirty_text, sizeof dirty_text);
    char line[256];
    const int length = snprintf(line, sizeof line, "\r/dev/%s: %s written, %s/s; %s not yet written\033[K",
                                progress->disk_name, written_text, rate_text, dirty_text);
    if (length > 0) {
        // snprintf returns the length it wanted, not what fitted: a result of 300 is cut to the
        // 255 characters the buffer holds.
        const size_t size =
            static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
        write_all(line, size);
    }
}

static void deadline_after(struct timespec* deadline, long milliseconds)
{
    clock_gettime(CLOCK_MONOTONIC, deadline);
    // The nanoseconds must stay below one second: 700000000 plus 500000000 carries 1 into tv_sec
    // and leaves 200000000.
    deadline->tv_nsec += milliseconds * 1000000;
    deadline->tv_sec += deadline->tv_nsec / 1000000000;
    deadline->tv_nsec %= 1000000000;
}

static void* show_progress(void* argument)
{
    auto* progress = static_cast<Progress*>(argument);
    unsigned long long start = 0;
    const bool known = sectors_written(progress->stat_path, &start);
    unsigned long long last = start;
    bool shown = false;
    pthread_mutex_lock(&progress->lock);
    for (;;) {
        struct timespec deadline;
        deadline_after(&deadline, INTERVAL_MS);
        int waited = 0;
        // The flag is tested before waiting, so a stop signalled before the thread gets here is
        // not missed. The deadline is absolute, so a spurious wake does not lengthen the interval.
        while (!progress->stopping && waited != ETIMEDOUT) {
            waited = pthread_cond_timedwait(&progress->wake, &progress->lock, &deadline);
        }
        if (progress->stopping) {
            break;
        }
        unsigned long long now = last;
        // A lower count would wrap the unsigned subtractions below. 40960 new sectors are 20971520
        // bytes, shown as 41943040 a second.
        if (known && sectors_written(progress->stat_path, &now) && now >= last) {
            show(progress, (now - start) * 512, (now - last) * 512 * 1000 / INTERVAL_MS);
            last = now;
            shown = true;
        }
    }
    pthread_mutex_unlock(&progress->lock);
    if (shown) {
        write_all("\r\033[K", 4);
    }
    return nullptr;
}

void progress_init(Progress* progress)
{
    progress->running = false;
    progress->stopping = false;
    progress->memory_path = nullptr;
}

// The lock and the condition live as long as the thread: made as it
// starts, destroyed once it has ended.
void progress_start(Progress* progress, const char* sysfs_root, const char* meminfo_path, const Disk* disk)
{
    if (progress->running || isatty(STDERR_FILENO) == 0 ||
        format_path(progress->stat_path, sizeof progress->stat_path, "%s/block/%s/stat", sysfs_root,
                    disk->name) != 0) {
        return;
    }
    progress->memory_path = meminfo_path;
    snprintf(progress->disk_name, sizeof progress->disk_name, "%s", disk->name);
    pthread_mutex_init(&progress->lock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must be the clock deadline_after reads, or the deadlines would be compared with a different
    // time.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&progress->wake, &attributes);
    pthread_condattr_destroy(&attributes);
    // An earlier stop leaves this true, and the new thread would end at once.
    progress->stopping = false;
    progress->running = pthread_create(&progress->thread, nullptr, show_progress, progress) == 0;
    if (!progress->running) {
        pthread_cond_destroy(&progress->wake);
        pthread_mutex_destroy(&progress->lock);
    }
}

void progress_stop(Progress* progress)
{
    if (!progress->running) {
        return;
    }
    pthread_mutex_lock(&progress->lock);
    progress->stopping = true;
    pthread_cond_signal(&progress->wake);
    pthread_mutex_unlock(&progress->lock);
    // The thread still uses the lock and clears its line on the way out, so both are destroyed
    // only after the join.
    pthread_join(progress->thread, nullptr);
    pthread_cond_destroy(&progress->wake);
    pthread_mutex_destroy(&progress->lock);
    progress->running = false;
}

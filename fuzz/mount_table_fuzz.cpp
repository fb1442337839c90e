// libFuzzer target for the mount-table reader, fed through its path: each
// input is a whole table.  Built with small buffers, so that short inputs
// reach the edges of every buffer.  What must hold whatever the input: no
// read outside a buffer (the sanitizers), every line of the input either
// given back in its place or the table reported unreadable, and a NUL
// byte always reported.
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/linux/text/mount_table.h"

namespace {

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

MountTable table;

// The decimal number at the start of an input line, as the reader must
// have read it.
uint64_t leading_number(const uint8_t* line, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length && line[i] >= '0' && line[i] <= '9' && value <= 0xffffffffu; ++i) {
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int memory = memfd_create("mountinfo", 0);
    if (memory < 0 || (size > 0 && write(memory, data, size) != static_cast<ssize_t>(size))) {
        violated("the input could not be stored");
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", memory);

    if (mount_table_open(&table, path) != 0) {
        violated("the table did not open");
    }
    size_t at = 0;  // where the next input line starts
    MountLine line;
    while (mount_table_next(&table, &line)) {
        if (at >= size) {
            violated("a line beyond the input");
        }
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
        const size_t length = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
        if (line.id != leading_number(data + at, length)) {
            violated("a line out of its place");
        }
        for (const char* text : {line.mount_point, line.fs_type, line.source}) {
            if (text != nullptr && std::strlen(text) >= MOUNT_POINT_SIZE) {
                violated("a field longer than its buffer");
            }
        }
        if (line.mount_point != nullptr && line.mount_point[0] == '\0') {
            violated("an empty mount point");
        }
        at += length + 1;
    }
    const int error = mount_table_error(&table);
    mount_table_close(&table);
    close(memory);
    if (error == 0 && at < size) {
        violated("lines left out without an error");
    }
    if (error == 0 && (size == 0 || std::memchr(data, '\0', size) != nullptr)) {
        violated("an empty table or a NUL byte not reported");
    }
    return 0;
}

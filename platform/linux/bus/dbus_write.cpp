/*
 * Appends the pieces of a D-Bus message to a fixed buffer and sends bytes over a socket. Every
 * append ends in put, so lack of room is recorded in the Writer's overflow flag, which nothing
 * here clears, instead of being returned.
 */
#include "platform/linux/bus/dbus_message.h"

#include <sys/socket.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

void put(Writer* out, const void* bytes, size_t count)
{
    // Subtracting, rather than adding count to length, keeps a huge count from wrapping past the
    // test; it relies on length never exceeding size.
    if (count > out->size - out->length) {
        out->overflow = true;
        return;
    }
    memcpy(out->data + out->length, bytes, count);
    out->length += count;
}

void pad(Writer* out, size_t alignment)
{
    static const unsigned char zeros[8] = {};
    // At length 13 with alignment 8, rest is 5 and three zeros bring the length to 16.
    const size_t rest = out->length % alignment;
    if (rest != 0) {
        put(out, zeros, alignment - rest);
    }
}

void put_u8(Writer* out, uint8_t value)
{
    put(out, &value, 1);
}

void put_u32(Writer* out, uint32_t value)
{
    pad(out, 4);
    put(out, &value, 4);  // in this machine's byte order, which the message's first byte declares
}

void put_string(Writer* out, const char* text)
{
    const size_t length = strlen(text);
    put_u32(out, static_cast<uint32_t>(length));
    // The terminating NUL is written but not counted in the length.
    put(out, text, length + 1);
}

void put_signature(Writer* out, const char* text)
{
    const size_t length = strlen(text);
    put_u8(out, static_cast<uint8_t>(length));
    put(out, text, length + 1);
}

void put_field(Writer* out, uint8_t code, const char* type, const char* value)
{
    pad(out, 8);
    put_u8(out, code);
    put_signature(out, type);
    if (strcmp(type, "g") == 0) {
        put_signature(out, value);
    } else {
        put_string(out, value);
    }
}

int write_all(int bus, const unsigned char* data, size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE; after a short send
        // the loop continues with the rest.
        const ssize_t count = send(bus, data, length, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : EPIPE;
        }
        data += count;
        length -= static_cast<size_t>(count);
    }
    return 0;
}

/*
 * Carries method calls over a unix stream socket to the message bus, one at a time and blocking.
 * bus_connect opens the socket, authenticates and then sends Hello through bus_call, the path that
 * later calls take too. bus_call builds the arguments in connection->body and the whole message in
 * connection->message, sends it and hands over to bus_read_reply, which reuses the message buffer
 * for what comes in. The serial ties a reply to its call, and one deadline on the monotonic clock
 * bounds each wait for an answer.
 */
#include "platform/linux/bus/dbus_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "platform/linux/bus/dbus_message.h"

// Milliseconds on the monotonic clock, which setting the system time does not move, so deadlines
// keep their length.
static long long now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads 'length' bytes before 'deadline' (now_ms's clock): a bus that
// trickles a byte at a time cannot stretch a call past it.
static int read_exactly(int from, unsigned char* data, size_t length, long long deadline)
{
    while (length > 0) {
        // The time left is worked out anew on each round, so partial reads and interrupted polls
        // use up the same allowance.
        const long long left = deadline - now_ms();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        struct pollfd ready = {from, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return polled == 0 ? ETIMEDOUT : errno;
        }
        const ssize_t count = recv(from, data, length, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 means that the peer closed the stream before the bytes wanted had all come.
        if (count <= 0) {
            return count < 0 ? errno : ECONNRESET;
        }
        data += count;
        length -= static_cast<size_t>(count);
    }
    return 0;
}

int bus_read_reply(BusConnection* connection, uint32_t call, BusReply* reply, int timeout_ms)
{
    const int from = connection->fd;
    unsigned char* message = connection->message;
    // Set once outside the loop, so that a stream of unrelated signals cannot extend the wait.
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int error = read_exactly(from, message, 16, deadline);
        if (error != 0) {
            return error;
        }
        // Only the 16 fixed bytes are there yet. Reading starts at offset 4, the body length, and
        // values are swapped when the sender's byte order differs from this machine's.
        Reader in = {message, 16, 4,
                     message[0] == 'B' ? __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                                       : __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
                     false};
        if (message[0] != 'l' && message[0] != 'B') {
            return EPROTO;
        }
        const uint32_t body_length = get_u32(&in);
        in.at = 12;
        const uint32_t fields_length = get_u32(&in);
        // The fields begin at offset 16 and are padded to a multiple of 8 before the body: 109
        // bytes of fields end at 125, so the body starts at 128.
        const size_t header_length = (16 + size_t{fields_length} + 7) / 8 * 8;
        const size_t total = header_length + body_length;
        if (fields_length > BUS_MESSAGE_SIZE || body_length > BUS_MESSAGE_SIZE || total > BUS_MESSAGE_SIZE) {
            return EPROTO;  // no reply that udisks gives comes near
        }
        error = read_exactly(from, message + 16, total - 16, deadline);
        if (error != 0) {
            return error;
        }
        in.length = total;
        Received received;
        error = parse_header(&in, &received, reply);
        if (error != 0) {
            return error;
        }
        // This must come after the whole message has been read, since skipping it earlier would
        // leave the stream in the middle of a message.
        if ((received.type != METHOD_RETURN && received.type != ERROR_REPLY) ||
            received.reply_serial != call) {
            continue;
        }
        reply->failed = received.type == ERROR_REPLY;
        in.at = header_length;
        first_value(&in, received.signature, reply->text, sizeof reply->text);
        return 0;
    }
}

// Arguments are written to a separate buffer because the header, which comes first, states the
// body's length. The body starts at a multiple of 8 in the message, so alignment counted from the
// start of its own buffer stays right after the copy.
int bus_call(BusConnection* connection, const char* destination, const char* path, const char* interface,
             const char* member, const char* first, const char* second, bool options, BusReply* reply)
{
    if (connection->fd < 0) {
        return ENOTCONN;
    }
    unsigned char* message = connection->message;
    // At most "ssa{sv}".
    char signature[16] = "";
    size_t signature_length = 0;
    Writer body = {connection->body, sizeof connection->body, 0, false};
    const char* const arguments[] = {first, second};
    for (const char* argument : arguments) {
        if (argument != nullptr) {
            put_string(&body, argument);
            signature[signature_length++] = 's';
        }
    }
    if (options) {
        // The padding follows even an empty array and is not counted in its length.
        put_u32(&body, 0);  // an empty array of dictionary entries, which are aligned to 8
        pad(&body, 8);
        memcpy(signature + signature_length, "a{sv}", sizeof "a{sv}");
    }
    Writer out = {message, sizeof connection->message, 0, false};
    put_u8(&out, __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 'l' : 'B');
    put_u8(&out, METHOD_CALL);
    put_u8(&out, ALLOW_INTERACTIVE_AUTHORIZATION);
    put_u8(&out, 1);
    put_u32(&out, static_cast<uint32_t>(body.length));
    // Incremented before use, so the first call has serial 1. Zero is not a valid serial, and
    // parse_header uses it for a reply serial that is absent.
    const uint32_t call = ++connection->serial;
    put_u32(&out, call);
    const size_t fields_at = out.length;
    // Holds the place of the fields' length, which is known only once they are written.
    put_u32(&out, 0);
    const size_t fields_start = (out.length + 7) / 8 * 8;
    put_field(&out, FIELD_PATH, "o", path);
    put_field(&out, FIELD_INTERFACE, "s", interface);
    put_field(&out, FIELD_MEMBER, "s", member);
    put_field(&out, FIELD_DESTINATION, "s", destination);
    if (signature[0] != '\0') {
        put_field(&out, FIELD_SIGNATURE, "g", signature);
    }
    // Taken before the padding that leads to the body, because the length must not include it.
    const uint32_t fields_length = static_cast<uint32_t>(out.length - fields_start);
    memcpy(message + fields_at, &fields_length, 4);
    pad(&out, 8);
    put(&out, body.data, body.length);
    // The writers record overflow in a flag, so one test here covers both buffers, before anything
    // is sent.
    if (out.overflow || body.overflow) {
        return ENAMETOOLONG;
    }
    const int error = write_all(connection->fd, message, out.length);
    return error != 0 ? error : bus_read_reply(connection, call, reply, connection->timeout_ms);
}

// The EXTERNAL mechanism: the bus checks the uid against the socket's
// peer credentials.  One line a step, each ending in CR LF.
static int authenticate(const BusConnection* connection)
{
    const int bus = connection->fd;
    const long long deadline = now_ms() + connection->timeout_ms;
    // A NUL byte first, as the protocol begins.
    char line[128] = {'\0'};
    // The uid is sent as the hexadecimal codes of its decimal digits: 1000 becomes "31303030".
    size_t at = 1 + static_cast<size_t>(snprintf(line + 1, sizeof line - 1, "AUTH EXTERNAL "));
    char uid[16];
    snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(geteuid()));
    for (const char* digit = uid; *digit != '\0'; ++digit) {
        at += static_cast<size_t>(
            snprintf(line + at, sizeof line - at, "%02x", static_cast<unsigned char>(*digit)));
    }
    at += static_cast<size_t>(snprintf(line + at, sizeof line - at, "\r\n"));
    int error = write_all(bus, reinterpret_cast<unsigned char*>(line), at);
    if (error != 0) {
        return error;
    }
    char answer[256] = {};
    size_t got = 0;
    // Reads one byte at a time up to CR LF, so nothing that follows the line is taken from the
    // socket. An answer that fills the buffer without a line end is refused.
    while (got < 2 || answer[got - 2] != '\r' || answer[got - 1] != '\n') {
        if (got == sizeof answer) {
            return EPROTO;
        }
        error = read_exactly(bus, reinterpret_cast<unsigned char*>(answer + got), 1, deadline);
        if (error != 0) {
            return error;
        }
        ++got;
    }
    if (strncmp(answer, "OK ", 3) != 0) {
        return EPROTO;
    }
    // The bus sends no answer to BEGIN; messages start right after it.
    static const char begin[] = "BEGIN\r\n";
    return write_all(bus, reinterpret_cast<const unsigned char*>(begin), sizeof begin - 1);
}

int bus_connect(BusConnection* connection, const BusAddress* bus_address, int timeout_ms)
{
    // Set before the first return, so that bus_close and bus_call can tell an unconnected
    // structure after any failure.
    connection->fd = -1;
    connection->serial = 0;
    connection->timeout_ms = timeout_ms;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = strlen(bus_address->path);
    const size_t offset = bus_address->abstract ? 1 : 0;  // the abstract namespace begins with a NUL
    if (length + offset >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    memcpy(address.sun_path + offset, bus_address->path, length);
    // An abstract name is as long as the size says, so zeros after it would count as part of it. A
    // filesystem path ends at its NUL, and the whole structure can be passed.
    const socklen_t size = static_cast<socklen_t>(
        bus_address->abstract ? offsetof(struct sockaddr_un, sun_path) + 1 + length : sizeof address);
    connection->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection->fd < 0) {
        return errno;
    }
    int error =
        connect(connection->fd, reinterpret_cast<const struct sockaddr*>(&address), size) == 0 ? 0 : errno;
    if (error == 0) {
        error = authenticate(connection);
    }
    BusReply reply;
    if (error == 0) {
        // The bus requires Hello as the first call of a connection. reply is filled only if this
        // succeeds, hence the test of error before reply.failed.
        error = bus_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "Hello", nullptr, nullptr, false, &reply);
    }
    if (error == 0 && reply.failed) {
        error = EPROTO;
    }
    if (error != 0) {
        bus_close(connection);
    }
    return error;
}

// May be called repeatedly, as the descriptor is reset to -1 after closing.
void bus_close(BusConnection* connection)
{
    if (connection->fd >= 0) {
        close(connection->fd);
        connection->fd = -1;
    }
}

// libFuzzer target for the D-Bus reply reader: each input is what the bus
// sends, read from a socket whose other end then closes.  What must hold
// whatever the input: no read outside a buffer (the sanitizers), an
// answer (never a wait: the input ends), and a reply's texts always
// terminated within their buffers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/bus/dbus_client.h"

namespace {

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Larger than a socket holds unread, and larger than any message.
    if (size > 128 * 1024) {
        return 0;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        violated("no socket pair");
    }
    int buffer = 512 * 1024;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t count = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += static_cast<size_t>(count);
    }
    close(ends[1]);
    BusReply reply;
    std::memset(&reply, 'x', sizeof reply);
    static BusConnection connection;
    connection.fd = ends[0];
    const int error = bus_read_reply(&connection, 1, &reply, 1000);
    close(ends[0]);
    if (error == 0 && (std::memchr(reply.text, '\0', sizeof reply.text) == nullptr ||
                       std::memchr(reply.error_name, '\0', sizeof reply.error_name) == nullptr)) {
        violated("a reply's text is not terminated");
    }
    return 0;
}

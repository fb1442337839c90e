// A client of the D-Bus system bus, as much of it as method calls to
// udisks2 need: the EXTERNAL authentication, calls whose arguments are
// strings and an empty a{sv} of options, and replies that are a string, an
// object path or a variant of one.  A connection is a structure that its
// caller owns, its buffers fixed.
#ifndef TARNU_PLATFORM_LINUX_BUS_DBUS_CLIENT_H
#define TARNU_PLATFORM_LINUX_BUS_DBUS_CLIENT_H

#include <stddef.h>
#include <stdint.h>

constexpr const char* SYSTEM_BUS_ADDRESS = "unix:path=/run/dbus/system_bus_socket";

// The largest message read or written.
constexpr size_t BUS_MESSAGE_SIZE = size_t{64} * 1024;

// One connection to the bus.
struct BusConnection {
    int fd;  // -1 when not connected
    int timeout_ms;
    uint32_t serial;  // of the last call
    unsigned char message[BUS_MESSAGE_SIZE];
    unsigned char body[8192];
};

// How long one call may take in all: an unmount writes out what is left,
// and polkit may wait for the user to answer.
constexpr int BUS_CALL_TIMEOUT_MS = 300 * 1000;

// A socket of the bus, from an address as DBUS_SYSTEM_BUS_ADDRESS gives it.
struct BusAddress {
    bool abstract;  // in the abstract namespace, not the filesystem
    char path[108];
};

// The first address of 'text' (addresses are separated by ';') that is a
// unix socket: "unix:path=P" or "unix:abstract=P", other keys such as
// guid passed over, values %-escaped.  Returns 0, or EINVAL when no such
// address is there.
int bus_parse_address(const char* text, BusAddress* address);

// A call's outcome: its first value (a string, an object path, or what a
// variant holds of one), or the error's name and message.
struct BusReply {
    bool failed;
    char error_name[256];
    char text[1024];  // the value, or the error's message
};

// Connects to the bus at 'socket_path' and says hello.  Returns 0, or an
// errno value (ECONNREFUSED, ENOENT: no bus; EACCES; EPROTO: the bus
// refused the authentication or answered out of turn; ETIMEDOUT).
// Each call of the connection, the authentication and Hello included, may
// take 'timeout_ms' in all (BUS_CALL_TIMEOUT_MS but for tests).
int bus_connect(BusConnection* connection, const BusAddress* address, int timeout_ms);

// Calls 'member' of 'interface' on object 'path' of 'destination' with the
// string arguments given (null for none) and, where 'options' is set, an
// empty a{sv} after them, and waits for the reply, which polkit may hold
// while it asks the user.  Returns 0 with *reply filled (reply->failed for
// an error reply), or an errno value when the bus itself failed.
int bus_call(BusConnection* connection, const char* destination, const char* path, const char* interface,
             const char* member, const char* first, const char* second, bool options, BusReply* reply);

void bus_close(BusConnection* connection);

// Reads messages from the connection (its fd alone need be set) until the reply to the call
// with serial 'call' comes, passing over the others (signals), and fills
// *reply from it.  Returns 0, or an errno value: EPROTO for a message that
// breaks the protocol or would not fit, ECONNRESET at the end, ETIMEDOUT
// when 'timeout_ms' have passed in all.
int bus_read_reply(BusConnection* connection, uint32_t call, BusReply* reply, int timeout_ms);

#endif

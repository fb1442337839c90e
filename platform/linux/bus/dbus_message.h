// The D-Bus wire format as the client writes and reads it: messages built
// with values aligned from their start (dbus_write.cpp), and read in the
// byte order their first byte gives, unknown fields passed over
// (dbus_read.cpp).
#ifndef TARNU_PLATFORM_LINUX_BUS_DBUS_MESSAGE_H
#define TARNU_PLATFORM_LINUX_BUS_DBUS_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/linux/bus/dbus_client.h"

constexpr uint8_t METHOD_CALL = 1;
constexpr uint8_t METHOD_RETURN = 2;
constexpr uint8_t ERROR_REPLY = 3;
constexpr uint8_t ALLOW_INTERACTIVE_AUTHORIZATION = 0x4;
constexpr uint8_t FIELD_PATH = 1;
constexpr uint8_t FIELD_INTERFACE = 2;
constexpr uint8_t FIELD_MEMBER = 3;
constexpr uint8_t FIELD_ERROR_NAME = 4;
constexpr uint8_t FIELD_REPLY_SERIAL = 5;
constexpr uint8_t FIELD_DESTINATION = 6;
constexpr uint8_t FIELD_SIGNATURE = 8;

// Writing a message: values aligned to their size from its start.
struct Writer {
    unsigned char* data;
    size_t size;
    size_t length;
    bool overflow;
};

void put(Writer* out, const void* bytes, size_t count);
void pad(Writer* out, size_t alignment);
void put_u8(Writer* out, uint8_t value);
void put_u32(Writer* out, uint32_t value);
void put_string(Writer* out, const char* text);
void put_signature(Writer* out, const char* text);
// A header field: its code, then a variant of 'type' holding 'value'.
void put_field(Writer* out, uint8_t code, const char* type, const char* value);
// Sends all 'length' bytes on the socket 'bus': 0 or errno.
int write_all(int bus, const unsigned char* data, size_t length);

// Reading a message received, in the byte order its first byte gives.
struct Reader {
    const unsigned char* data;
    size_t length;
    size_t at;
    bool swapped;
    bool bad;
};

struct Received {
    uint8_t type;
    uint32_t reply_serial;
    char signature[256];
};

uint32_t get_u32(Reader* in);
// The first value of a body of 'signature': a string, an object path, or
// a variant holding one.
void first_value(Reader* in, const char* signature, char* text, size_t size);
// The header's fields into *received (and an error's name into *reply),
// those of a type that is not read passed over; EPROTO for a header that
// breaks the protocol.
int parse_header(Reader* in, Received* received, BusReply* reply);

#endif

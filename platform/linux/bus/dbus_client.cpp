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

static void put(Writer* out, const void* bytes, size_t count)
{
    if (count > out->size - out->length) {
        out->overflow = true;
        return;
    }
    memcpy(out->data + out->length, bytes, count);
    out->length += count;
}

static void pad(Writer* out, size_t alignment)
{
    static const unsigned char zeros[8] = {};
    const size_t rest = out->length % alignment;
    if (rest != 0) {
        put(out, zeros, alignment - rest);
    }
}

static void put_u8(Writer* out, uint8_t value)
{
    put(out, &value, 1);
}

static void put_u32(Writer* out, uint32_t value)
{
    pad(out, 4);
    put(out, &value, 4);  // in this machine's byte order, which the message's first byte declares
}

static void put_string(Writer* out, const char* text)
{
    const size_t length = strlen(text);
    put_u32(out, static_cast<uint32_t>(length));
    put(out, text, length + 1);
}

static void put_signature(Writer* out, const char* text)
{
    const size_t length = strlen(text);
    put_u8(out, static_cast<uint8_t>(length));
    put(out, text, length + 1);
}

static void put_field(Writer* out, uint8_t code, const char* type, const char* value)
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

static int write_all(int bus, const unsigned char* data, size_t length)
{
    while (length > 0) {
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
        if (count <= 0) {
            return count < 0 ? errno : ECONNRESET;
        }
        data += count;
        length -= static_cast<size_t>(count);
    }
    return 0;
}

// Reading a message received, in the byte order its first byte gives.
struct Reader {
    const unsigned char* data;
    size_t length;
    size_t at;
    bool swapped;
    bool bad;
};

static void skip_to(Reader* in, size_t alignment)
{
    in->at = (in->at + alignment - 1) / alignment * alignment;
    in->bad = in->bad || in->at > in->length;
}

static uint32_t get_u32(Reader* in)
{
    skip_to(in, 4);
    if (in->bad || in->length - in->at < 4) {
        in->bad = true;
        return 0;
    }
    uint32_t value = 0;
    memcpy(&value, in->data + in->at, 4);
    in->at += 4;
    return in->swapped ? __builtin_bswap32(value) : value;
}

// A string or signature, copied (cut to fit) into text.
static void get_text(Reader* in, bool signature, char* text, size_t size)
{
    size_t length = 0;
    if (signature) {
        if (in->at >= in->length) {
            in->bad = true;
        } else {
            length = in->data[in->at++];
        }
    } else {
        length = get_u32(in);
    }
    if (in->bad || length >= in->length - in->at) {
        in->bad = true;
        text[0] = '\0';
        return;
    }
    snprintf(text, size, "%.*s", static_cast<int>(length), reinterpret_cast<const char*>(in->data + in->at));
    in->at += length + 1;
}

// The first value of a body of 'signature': a string, an object path, or
// a variant holding one.
static void first_value(Reader* in, const char* signature, char* text, size_t size)
{
    text[0] = '\0';
    char type[256];
    if (signature[0] == 'v') {
        get_text(in, true, type, sizeof type);
        signature = type;
    }
    if (!in->bad && (signature[0] == 's' || signature[0] == 'o') && signature[1] == '\0') {
        get_text(in, false, text, size);
    }
}

struct Received {
    uint8_t type;
    uint32_t reply_serial;
    char signature[256];
};

static void skip_value(Reader* in, const char** signature, int depth);

static size_t alignment_of(char type)
{
    switch (type) {
        case 'n':
        case 'q':
            return 2;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{':
            return 8;
        case 'y':
        case 'g':
        case 'v':
            return 1;
        default:
            return 4;  // b i u h s o a
    }
}

static void skip_bytes(Reader* in, size_t count)
{
    if (in->bad || count > in->length - in->at) {
        in->bad = true;
        return;
    }
    in->at += count;
}

// Passes over one complete type of a signature without reading a value.
static void skip_type(const char** signature, int depth, bool* bad)
{
    const char type = **signature;
    if (type == '\0' || depth > 32) {
        *bad = true;
        return;
    }
    ++*signature;
    if (type == 'a') {
        skip_type(signature, depth + 1, bad);
    } else if (type == '(' || type == '{') {
        const char close = type == '(' ? ')' : '}';
        while (!*bad && **signature != close) {
            skip_type(signature, depth + 1, bad);
        }
        if (!*bad) {
            ++*signature;
        }
    }
}

// Passes over a value of the first type of 'signature', which moves past
// it: what a field of a type that is not read holds.
static void skip_value(Reader* in, const char** signature, int depth)
{
    const char type = **signature;
    if (type == '\0' || depth > 32) {
        in->bad = true;
        return;
    }
    ++*signature;
    char text[256];
    switch (type) {
        case 'y':
            skip_bytes(in, 1);
            break;
        case 'n':
        case 'q':
            skip_to(in, 2);
            skip_bytes(in, 2);
            break;
        case 'x':
        case 't':
        case 'd':
            skip_to(in, 8);
            skip_bytes(in, 8);
            break;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
            static_cast<void>(get_u32(in));
            break;
        case 's':
        case 'o':
            get_text(in, false, text, sizeof text);
            break;
        case 'g':
            get_text(in, true, text, sizeof text);
            break;
        case 'v': {
            get_text(in, true, text, sizeof text);
            const char* inner = text;
            if (!in->bad) {
                skip_value(in, &inner, depth + 1);
            }
            if (!in->bad && *inner != '\0') {
                in->bad = true;  // a variant holds one complete type
            }
            break;
        }
        case 'a': {
            const uint32_t length = get_u32(in);
            const char* element = *signature;
            skip_to(in, alignment_of(*element));
            skip_type(signature, depth + 1, &in->bad);
            skip_bytes(in, length);
            static_cast<void>(element);
            break;
        }
        case '(':
        case '{': {
            skip_to(in, 8);
            const char close = type == '(' ? ')' : '}';
            while (!in->bad && **signature != close) {
                skip_value(in, signature, depth + 1);
            }
            if (!in->bad) {
                ++*signature;
            }
            break;
        }
        default:
            in->bad = true;
    }
}

static int parse_header(Reader* in, Received* received, BusReply* reply)
{
    received->type = in->data[1];
    received->reply_serial = 0;
    received->signature[0] = '\0';
    reply->error_name[0] = '\0';
    in->at = 12;
    const uint32_t fields_length = get_u32(in);
    const size_t end = in->at + fields_length;
    while (!in->bad && in->at < end) {
        skip_to(in, 8);
        if (in->at >= end) {
            break;
        }
        const uint8_t code = in->data[in->at++];
        char type[256];
        get_text(in, true, type, sizeof type);
        char ignored[256];
        if (in->bad) {
            break;
        }
        if (strcmp(type, "u") == 0) {
            const uint32_t value = get_u32(in);
            if (code == FIELD_REPLY_SERIAL) {
                received->reply_serial = value;
            }
        } else if (strcmp(type, "g") == 0) {
            get_text(in, true, code == FIELD_SIGNATURE ? received->signature : ignored,
                     sizeof received->signature);
        } else if (strcmp(type, "s") == 0 || strcmp(type, "o") == 0) {
            get_text(in, false, code == FIELD_ERROR_NAME ? reply->error_name : ignored, sizeof ignored);
        } else {
            // A field that a later version of the protocol adds: passed
            // over whole, as the protocol asks.
            const char* signature = type;
            skip_value(in, &signature, 0);
            if (!in->bad && *signature != '\0') {
                in->bad = true;
            }
        }
    }
    skip_to(in, 8);
    return in->bad ? EPROTO : 0;
}

int bus_read_reply(BusConnection* connection, uint32_t call, BusReply* reply, int timeout_ms)
{
    const int from = connection->fd;
    unsigned char* message = connection->message;
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int error = read_exactly(from, message, 16, deadline);
        if (error != 0) {
            return error;
        }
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
    const uint32_t call = ++connection->serial;
    put_u32(&out, call);
    const size_t fields_at = out.length;
    put_u32(&out, 0);
    const size_t fields_start = (out.length + 7) / 8 * 8;
    put_field(&out, FIELD_PATH, "o", path);
    put_field(&out, FIELD_INTERFACE, "s", interface);
    put_field(&out, FIELD_MEMBER, "s", member);
    put_field(&out, FIELD_DESTINATION, "s", destination);
    if (signature[0] != '\0') {
        put_field(&out, FIELD_SIGNATURE, "g", signature);
    }
    const uint32_t fields_length = static_cast<uint32_t>(out.length - fields_start);
    memcpy(message + fields_at, &fields_length, 4);
    pad(&out, 8);
    put(&out, body.data, body.length);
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
    static const char begin[] = "BEGIN\r\n";
    return write_all(bus, reinterpret_cast<const unsigned char*>(begin), sizeof begin - 1);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A value of an address, up to 'end', with its %XX escapes undone.
static bool unescape_value(const char* value, const char* end, char* out, size_t size)
{
    size_t at = 0;
    while (value < end) {
        char c = *value++;
        if (c == '%') {
            const int high = value < end ? hex_digit(value[0]) : -1;
            const int low = value + 1 < end ? hex_digit(value[1]) : -1;
            if (high < 0 || low < 0) {
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            value += 2;
        }
        if (c == '\0' || at + 1 >= size) {
            return false;
        }
        out[at++] = c;
    }
    out[at] = '\0';
    return at > 0;
}

// One address, "unix:key=value,key=value", from 'text' to 'end'.
static bool parse_one(const char* text, const char* end, BusAddress* address)
{
    static const char unix_prefix[] = "unix:";
    if (static_cast<size_t>(end - text) < sizeof unix_prefix - 1 ||
        strncmp(text, unix_prefix, sizeof unix_prefix - 1) != 0) {
        return false;
    }
    bool found = false;
    for (const char* pair = text + sizeof unix_prefix - 1; pair < end;) {
        const char* comma = static_cast<const char*>(memchr(pair, ',', static_cast<size_t>(end - pair)));
        const char* pair_end = comma != nullptr ? comma : end;
        const char* equals =
            static_cast<const char*>(memchr(pair, '=', static_cast<size_t>(pair_end - pair)));
        if (equals == nullptr) {
            return false;
        }
        const size_t key = static_cast<size_t>(equals - pair);
        const bool path = key == 4 && strncmp(pair, "path", 4) == 0;
        const bool abstract = key == 8 && strncmp(pair, "abstract", 8) == 0;
        if (path || abstract) {
            if (found || !unescape_value(equals + 1, pair_end, address->path, sizeof address->path)) {
                return false;
            }
            address->abstract = abstract;
            found = true;
        }
        pair = comma != nullptr ? comma + 1 : end;
    }
    return found;
}

int bus_parse_address(const char* text, BusAddress* address)
{
    memset(address, 0, sizeof *address);
    while (*text != '\0') {
        const char* end = strchr(text, ';');
        if (end == nullptr) {
            end = text + strlen(text);
        }
        if (parse_one(text, end, address)) {
            return 0;
        }
        text = *end == ';' ? end + 1 : end;
    }
    return EINVAL;
}

int bus_connect(BusConnection* connection, const BusAddress* bus_address, int timeout_ms)
{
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

void bus_close(BusConnection* connection)
{
    if (connection->fd >= 0) {
        close(connection->fd);
        connection->fd = -1;
    }
}

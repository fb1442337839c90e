/*
 * Plays the bus side of a D-Bus connection on a thread of its own. The constructor opens the
 * listening socket and starts serve(), which takes clients one after another, goes through the
 * text handshake and then loops: read_call() decodes a call, the script picks an answer, reply()
 * encodes it. The list of calls has no lock: the thread fills it, and calls() reads it only after
 * joining that thread.
 */
#include "linux/scripted_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Loops because a stream socket may hand over fewer bytes than asked. A closed connection and a
// failed read both give false, and a length of 0 succeeds without touching the socket.
bool read_all(int fd, void* data, size_t length)
{
    auto* at = static_cast<unsigned char*>(data);
    while (length > 0) {
        const ssize_t count = recv(fd, at, length, 0);
        if (count <= 0) {
            return false;
        }
        at += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

// Reads up to and with "\r\n"; false when the client has gone.
bool read_line(int fd, std::string* line)
{
    line->clear();
    char c = 0;
    // One byte at a time, so that nothing past the line end is taken: the first binary call may
    // follow "BEGIN\r\n" at once, and read_call() reads it from the same socket.
    while (read_all(fd, &c, 1)) {
        line->push_back(c);
        if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0) {
            return true;
        }
    }
    return false;
}

// Builds D-Bus wire data. Padding counts from the start of 'bytes', so a body built on its own
// stays aligned only because reply() appends it at a multiple of 8.
struct Message {
    std::string bytes;
    void pad(size_t alignment)
    {
        while (bytes.size() % alignment != 0) {
            bytes.push_back('\0');
        }
    }
    void u8(uint8_t value)
    {
        bytes.push_back(static_cast<char>(value));
    }
    void u32(uint32_t value)
    {
        pad(4);
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    }
    void string(const std::string& text)
    {
        u32(static_cast<uint32_t>(text.size()));
        bytes += text;
        bytes.push_back('\0');
    }
    // Unlike string(), the length is a single byte and so needs no padding.
    void signature(const std::string& text)
    {
        u8(static_cast<uint8_t>(text.size()));
        bytes += text;
        bytes.push_back('\0');
    }
};

std::string reply(uint32_t serial, uint32_t to, const BusAnswer& answer)
{
    Message body;
    std::string body_signature;
    if (answer.kind == BusAnswer::STRING || answer.kind == BusAnswer::ERROR) {
        body.string(answer.text);
        body_signature = "s";
    } else if (answer.kind == BusAnswer::VARIANT_PATH) {
        body.signature("o");
        body.string(answer.text);
        body_signature = "v";
    }
    Message out;
    // The integers are in this machine's order.
    out.u8(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 'l' : 'B');
    out.u8(answer.kind == BusAnswer::ERROR ? 3 : 2);
    out.u8(1);
    out.u8(1);
    out.u32(static_cast<uint32_t>(body.bytes.size()));
    out.u32(serial);
    out.u32(0);  // the fields' length, set below
    const size_t fields = out.bytes.size();
    if (answer.unknown_field) {
        out.pad(8);
        out.u8(42);
        out.signature("a{sv}");
        out.u32(0);  // an empty array of dictionary entries (aligned to 8)
        // The padding before the first element is due even in an empty array, and its length does
        // not count it. With the field at 16, the length stands at 24 and the padding runs from 28
        // to 32.
        out.pad(8);
    }
    out.pad(8);
    out.u8(5);  // the reply serial
    out.signature("u");
    out.u32(to);
    if (answer.kind == BusAnswer::ERROR) {
        out.pad(8);
        out.u8(4);
        out.signature("s");
        out.string(answer.error_name);
    }
    if (!body_signature.empty()) {
        out.pad(8);
        out.u8(8);
        out.signature("g");
        out.signature(body_signature);
    }
    // Taken before the final padding, which the length must leave out. A plain string reply has
    // fields from 16 to 31: the length is 15 and the body starts at 32.
    const uint32_t length = static_cast<uint32_t>(out.bytes.size() - fields);
    std::memcpy(&out.bytes[12], &length, 4);
    out.pad(8);
    return out.bytes + body.bytes;
}

// A call's serial, object path and member.
bool read_call(int fd, uint32_t* serial, std::string* path, std::string* member)
{
    unsigned char head[16];
    if (!read_all(fd, head, sizeof head)) {
        return false;
    }
    uint32_t body_length = 0;
    uint32_t fields_length = 0;
    std::memcpy(&body_length, head + 4, 4);
    std::memcpy(serial, head + 8, 4);
    std::memcpy(&fields_length, head + 12, 4);
    // The fields' end rounded up to 8, where the body starts: 15 bytes of fields give (16 + 15 +
    // 7) / 8 * 8 = 32.
    const size_t header = (16 + size_t{fields_length} + 7) / 8 * 8;
    // The body is read though nothing uses it, so that the next call starts at its own first byte.
    std::string rest(header - 16 + body_length, '\0');
    if (!read_all(fd, &rest[0], rest.size())) {
        return false;
    }
    const std::string message = std::string(reinterpret_cast<char*>(head), 16) + rest;
    size_t at = 16;
    while (at < 16 + fields_length) {
        at = (at + 7) / 8 * 8;
        const uint8_t code = static_cast<uint8_t>(message[at++]);
        const size_t type_length = static_cast<uint8_t>(message[at]);
        const std::string type = message.substr(at + 1, type_length);
        at += type_length + 2;
        // A signature value has a one-byte length and no alignment, so it is skipped before the
        // rounding to 4 that the other types need.
        if (type == "g") {
            at += static_cast<uint8_t>(message[at]) + 2;
            continue;
        }
        at = (at + 3) / 4 * 4;
        uint32_t value = 0;
        std::memcpy(&value, &message[at], 4);
        at += 4;
        if (type == "u") {
            continue;
        }
        const std::string text = message.substr(at, value);
        at += value + 1;
        if (code == 1) {
            *path = text;
        } else if (code == 3) {
            *member = text;
        }
    }
    return true;
}

}  // namespace

ScriptedBus::ScriptedBus(const std::string& socket_path,
                         std::function<BusAnswer(const std::string&, const std::string&)> answer)
    : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), answer_(std::move(answer))
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    unlink(socket_path.c_str());  // an earlier bus's
    if (bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 4) == 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

ScriptedBus::~ScriptedBus()
{
    // Wakes the poll in serve(), which then ends. The descriptor is closed only after the join,
    // while no thread can still be using it.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
    close(listener_);
}

// Ends the bus: no new client is awaited afterwards, and the join blocks for as long as a
// connected client stays.
std::vector<std::string> ScriptedBus::calls()
{
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
    return calls_;
}

void ScriptedBus::serve()
{
    // One client a run; a second connection is a second run's.
    for (;;) {
        struct pollfd ready = {listener_, POLLIN, 0};
        // Ten seconds without a client end the thread, so a client that never comes cannot make
        // the join hang.
        if (poll(&ready, 1, 10 * 1000) <= 0 || (ready.revents & POLLIN) == 0) {
            return;
        }
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        char nul = 1;
        std::string line;
        if (read_all(client, &nul, 1) && nul == '\0' && read_line(client, &line) &&
            line.compare(0, 14, "AUTH EXTERNAL ") == 0) {
            static const char ok[] = "OK 0123456789abcdef0123456789abcdef\r\n";
            send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
            uint32_t serial = 0;
            uint32_t next = 1;
            std::string path;
            std::string member;
            if (read_line(client, &line) && line == "BEGIN\r\n") {
                while (read_call(client, &serial, &path, &member)) {
                    // Noted before the script is asked, so a call that gets no reply is listed
                    // too. The script runs on this thread, not on the test's.
                    calls_.push_back(member + " " + path);
                    const BusAnswer answer = answer_(member, path);
                    if (answer.kind != BusAnswer::NONE) {
                        const std::string bytes = reply(next++, serial, answer);
                        send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    }
                }
            }
        }
        close(client);
    }
}

// The D-Bus reply reader on messages as a bus sends them (the fuzzer's
// seeds): a string reply, an error reply after a signal, a variant holding
// an object path; and what is not a reply is an error, never a wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/bus/dbus_client.h"
#include "run_program.h"

namespace {

int read_reply(const std::string& bytes, uint32_t call, BusReply* reply)
{
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_EQ(send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    static BusConnection connection;
    connection.fd = ends[0];
    const int error = bus_read_reply(&connection, call, reply, 1000);
    close(ends[0]);
    return error;
}

std::string seed(const char* name)
{
    return read_file(std::string(TARNU_SOURCE_DIR) + "/fuzz/bus_reply_seeds/" + name);
}

TEST(SystemBus, RepliesGiveTheirValueOrTheirError)
{
    struct Case {
        const char* seed;
        bool failed;
        const char* error_name;
        const char* text;
    };
    for (const Case& c :
         {Case{"string", false, "", ":1.42"},
          Case{"error", true, "org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized"},
          Case{"variant", false, "", "/org/freedesktop/UDisks2/drives/QEMU"}}) {
        BusReply reply;
        ASSERT_EQ(read_reply(seed(c.seed), 1, &reply), 0) << c.seed;
        EXPECT_EQ(reply.failed, c.failed) << c.seed;
        EXPECT_STREQ(reply.error_name, c.error_name) << c.seed;
        EXPECT_STREQ(reply.text, c.text) << c.seed;
    }
}

TEST(SystemBus, WhatIsNoReplyToTheCallEndsWithAnError)
{
    BusReply reply;
    EXPECT_EQ(read_reply(seed("string"), 2, &reply), ECONNRESET);  // a reply to another call
    EXPECT_EQ(read_reply(seed("string").substr(0, 20), 1, &reply), ECONNRESET);
    std::string bad = seed("string");
    bad[0] = 'x';
    EXPECT_EQ(read_reply(bad, 1, &reply), EPROTO);
    std::string huge = seed("string");
    huge[4] = '\xff';  // a body longer than any reply
    huge[5] = '\xff';
    huge[6] = '\xff';
    EXPECT_EQ(read_reply(huge, 1, &reply), EPROTO);
}

}  // namespace

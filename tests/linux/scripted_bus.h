// A system bus for tests: a unix socket in a test's folder that takes the
// EXTERNAL authentication and answers each method call as a script says,
// so that the udisks2 route runs against every reply a bus can give.
#ifndef TARNU_TESTS_LINUX_SCRIPTED_BUS_H
#define TARNU_TESTS_LINUX_SCRIPTED_BUS_H

#include <functional>
#include <string>
#include <thread>
#include <vector>

struct BusAnswer {
    enum Kind { EMPTY, STRING, VARIANT_PATH, ERROR, NONE } kind = EMPTY;
    std::string text = "";        // the string or path, or the error's message
    std::string error_name = "";  // for ERROR
    bool unknown_field = false;   // a header field of a type no reader knows (a{sv}) before the others
};

class ScriptedBus {
public:
    // Listens at 'socket_path'; 'answer' gets each call's member and object
    // path ("Hello" included) and says the reply.  NONE sends none.
    ScriptedBus(const std::string& socket_path,
                std::function<BusAnswer(const std::string& member, const std::string& path)> answer);
    ~ScriptedBus();
    ScriptedBus(const ScriptedBus&) = delete;
    ScriptedBus& operator=(const ScriptedBus&) = delete;

    // "Member path" of every call, in order, once the client has gone.
    std::vector<std::string> calls();

private:
    void serve();
    int listener_;
    std::function<BusAnswer(const std::string&, const std::string&)> answer_;
    std::vector<std::string> calls_;
    std::thread thread_;
};

#endif

// What Tarnu prints, in one place for the C++ tests.  The version numbers come
// from the project's version and the year from the licence, as the
// program's own do.
#ifndef TARNU_TESTS_MESSAGES_H
#define TARNU_TESTS_MESSAGES_H

#include <string>

#define TARNU_TEXT_(x) #x
#define TARNU_TEXT(x) TARNU_TEXT_(x)
#define TARNU_VERSION_LINE                                                                                 \
    "Tarnu (Halvex) " TARNU_TEXT(TARNU_VERSION_MAJOR) "." TARNU_TEXT(TARNU_VERSION_MINOR) " (" TARNU_TEXT( \
        TARNU_VERSION_BUILD) ")"

namespace messages {

const std::string BANNER = TARNU_VERSION_LINE "  Copyright (C) " TARNU_TEXT(TARNU_COPYRIGHT_YEAR) " Halvex\n";
const std::string USAGE = TARNU_VERSION_LINE
    "\n"
    "Usage:\n"
    "\tTarnu [options] FILE/DEVICE\n"
    "Options:\n"
    "\t--help, --h, --?          display this screen\n"
    "\t--verb                    verbose mode\n"
    "\t--v                       version\n"
    "\n"
    "Example:\n"
    "\tTarnu X:\n";
const std::string HINT = "Try `Tarnu --help' for more information\n";
const std::string ALL_VOLUMES = "Syncing all volumes...\n";

inline std::string synced(const std::string& name)
{
    return "Volume " + name + " is sync'ed successfully\n";
}

inline std::string not_opened(const std::string& name, const std::string& code)
{
    return "Can't open volume " + name + ".\n\tError code " + code + "\n";
}

inline std::string not_synced(const std::string& name, const std::string& code)
{
    return "Can't sync volume " + name + ".\n\tError code " + code + "\n";
}

inline std::string too_long(const std::string& name)
{
    return "Too long volume name:\n\t" + name + "\n";
}

}  // namespace messages

#endif

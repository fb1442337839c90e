// The addresses of DBUS_SYSTEM_BUS_ADDRESS.
#include "platform/linux/bus/dbus_client.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Maps a hexadecimal digit of either case to 0 to 15 and gives -1 for other characters, which
// unescape_value tests by sign.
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
            // Each digit is read only if it lies before end, so a cut escape such as "%2" fails
            // instead of taking its second digit from the next pair.
            const int high = value < end ? hex_digit(value[0]) : -1;
            const int low = value + 1 < end ? hex_digit(value[1]) : -1;
            if (high < 0 || low < 0) {
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            value += 2;
        }
        // A NUL, as from "%00", would end the path early. The test of at + 1 keeps room for the
        // terminator: the 108 bytes of address->path hold at most 107 characters.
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
            // A second path or abstract key makes the whole address invalid, whichever of the two
            // came first.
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

// Tries the addresses in order, so "tcp:host=x;unix:path=/a" fails the prefix test once and then
// yields /a. A rejected address may leave bytes in address->path, which a later match overwrites.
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

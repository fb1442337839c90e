// A scripted kernel32 for the test build of the program.  It logs every call
// with its arguments, one line each, to the file named by TARNU_FAKE_LOG, and
// answers from the environment:
//   TARNU_FAKE_DRIVES       the mask GetLogicalDrives returns (default 0)
//   TARNU_FAKE_OPEN_ERRORS  "name=code|name=code": opens of these names fail
//   TARNU_FAKE_SYNC_ERRORS  the same for flushes
// Names are what follows the device-namespace prefix.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_log.h"
#include "platform/kernel32.h"

static DWORD last_error = 0;
static int open_count = 0;
// The name of each handle handed out, so that a flush can be scripted by name.
static char handle_names[64][600];

// Looks the name up in a "name=code|name=code" script; 0 when absent.
static DWORD scripted_error(const char* variable, const char* name)
{
    const char* script = std::getenv(variable);
    const size_t length = std::strlen(name);
    while (script != nullptr && *script != '\0') {
        const char* end = std::strchr(script, '|');
        if (end == nullptr) {
            end = script + std::strlen(script);
        }
        if (std::strncmp(script, name, length) == 0 && script[length] == '=') {
            return static_cast<DWORD>(std::strtoul(script + length + 1, nullptr, 0));
        }
        script = *end == '|' ? end + 1 : end;
    }
    return 0;
}

static const char* text_or_null(const void* pointer)
{
    return pointer == nullptr ? "null" : "set";
}

UINT SetErrorMode(UINT mode)
{
    log_call("SetErrorMode %#x\n", mode);
    return 0;
}

DWORD GetLogicalDrives()
{
    const char* mask = std::getenv("TARNU_FAKE_DRIVES");
    log_call("GetLogicalDrives\n");
    return mask != nullptr ? static_cast<DWORD>(std::strtoul(mask, nullptr, 0)) : 0;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file)
{
    log_call("CreateFileA %s %#" PRIx32 " %" PRIu32 " %s %" PRIu32 " %#" PRIx32 " %s\n", file_name,
             desired_access, share_mode, text_or_null(security_attributes), creation_disposition,
             flags_and_attributes, text_or_null(template_file));
    const char* name = std::strncmp(file_name, "\\\\.\\", 4) == 0 ? file_name + 4 : file_name;
    const DWORD error = scripted_error("TARNU_FAKE_OPEN_ERRORS", name);
    if (error != 0 || open_count == 64) {
        last_error = error;
        return INVALID_HANDLE_VALUE;
    }
    std::snprintf(handle_names[open_count], sizeof handle_names[0], "%s", name);
    ++open_count;
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(open_count));
}

static int handle_number(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

BOOL FlushFileBuffers(HANDLE file)
{
    const int number = handle_number(file);
    log_call("FlushFileBuffers %d\n", number);
    if (number < 1 || number > open_count) {
        last_error = 6;  // an invalid handle
        return 0;
    }
    const DWORD error = scripted_error("TARNU_FAKE_SYNC_ERRORS", handle_names[number - 1]);
    last_error = error;
    return error == 0;
}

DWORD GetLastError()
{
    log_call("GetLastError\n");
    return last_error;
}

#include "app/tarnu/flush.h"

#include <stdio.h>
#include <string.h>

#include "platform/kernel32.h"

// The device path: the prefix \\.\, the name, and its NUL.
constexpr size_t DEVICE_PATH_SIZE = 512;
constexpr size_t DEVICE_PREFIX_LENGTH = 4;
constexpr size_t MAX_VOLUME_NAME = 504;
static_assert(DEVICE_PREFIX_LENGTH + MAX_VOLUME_NAME + 1 <= DEVICE_PATH_SIZE,
              "the longest name fits the device path");

int flush_volume(const char* name)
{
    const size_t length = strlen(name);
    if (length > MAX_VOLUME_NAME) {
        printf("Too long volume name:\n\t%s\n", name);
        return FLUSH_NAME_TOO_LONG;
    }

    char device_path[DEVICE_PATH_SIZE];
    snprintf(device_path, sizeof device_path, "\\\\.\\%s", name);

    // Everything printed so far is written out before the device is
    // touched: a flush can wait for a long time (a stopped FUSE daemon, a
    // dying disk), and a log must then show how far the run got.
    fflush(stdout);

    HANDLE volume = CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        const unsigned error = GetLastError();
        printf("Can't open volume %s.\n\tError code %8.8x\n", name, error);
        return FLUSH_OPEN_FAILED;
    }

    // The handle stays open until the process ends, which closes it:
    // nothing else uses it.
    if (!FlushFileBuffers(volume)) {
        const unsigned error = GetLastError();
        printf("Can't sync volume %s.\n\tError code %8.8x\n", name, error);
        return FLUSH_SYNC_FAILED;
    }

    printf("Volume %s is sync'ed successfully\n", name);
    return FLUSH_OK;
}

#include "app/flush.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel32.h"

// The device path: the prefix \\.\, the name, and its NUL.
constexpr size_t DEVICE_PATH_SIZE = 512;
constexpr size_t DEVICE_PREFIX_LENGTH = 4;
constexpr size_t MAX_VOLUME_NAME = 504;
static_assert(DEVICE_PREFIX_LENGTH + MAX_VOLUME_NAME + 1 <= DEVICE_PATH_SIZE,
              "the longest name fits the device path");

int flush_volume(const char* name)
{
    // Counted only as far as the limit: a name of any length is refused
    // without walking all of it.
    size_t length = 0;
    while (length <= MAX_VOLUME_NAME && name[length] != '\0') {
        ++length;
    }
    if (length > MAX_VOLUME_NAME) {
        std::printf("Too long volume name:\n\t%s\n", name);
        return FLUSH_NAME_TOO_LONG;
    }

    char device_path[DEVICE_PATH_SIZE];
    std::memcpy(device_path, "\\\\.\\", DEVICE_PREFIX_LENGTH);
    std::memcpy(device_path + DEVICE_PREFIX_LENGTH, name, length + 1);

    HANDLE volume = CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        const unsigned error = GetLastError();
        std::printf("Can't open volume %s.\n\tError code %8.8x\n", name, error);
        return FLUSH_OPEN_FAILED;
    }

    // The handle stays open until the process ends, which closes it: nothing
    // else uses it, and closing would cost every flush a call of its own.
    if (!FlushFileBuffers(volume)) {
        const unsigned error = GetLastError();
        std::printf("Can't sync volume %s.\n\tError code %8.8x\n", name, error);
        return FLUSH_SYNC_FAILED;
    }

    std::printf("Volume %s is sync'ed successfully\n", name);
    return FLUSH_OK;
}

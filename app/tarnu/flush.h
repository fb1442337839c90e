// Flushing the buffered data of one volume or device.
#ifndef TARNU_APP_TARNU_FLUSH_H
#define TARNU_APP_TARNU_FLUSH_H

// What flush_volume returns; the program hands it on as its exit status.
constexpr int FLUSH_OK = 0;
constexpr int FLUSH_OPEN_FAILED = -1;
constexpr int FLUSH_NAME_TOO_LONG = -2;
constexpr int FLUSH_SYNC_FAILED = -4;

// Opens the name in the device namespace and flushes it, printing one result
// message on standard output.  Names longer than 504 characters are refused.
int flush_volume(const char* name);

#endif

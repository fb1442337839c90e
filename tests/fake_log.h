// The call log of the scripted Windows layers (fake_kernel32.cpp,
// fake_storage.cpp): each call, one line, appended to the file that
// TARNU_FAKE_LOG names, so that a test sees the calls in their order.
#ifndef TARNU_TESTS_FAKE_LOG_H
#define TARNU_TESTS_FAKE_LOG_H

__attribute__((format(printf, 1, 2))) void log_call(const char* format, ...);

#endif

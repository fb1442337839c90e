// The kernel's ways of writing numbers and names in its text files, read
// in one place: device numbers ("8:17" in sysfs and mountinfo, "08:11" in
// /proc/PID/maps) and names escaped in octal (mountinfo, /proc/swaps).
// Nothing here reads a file.
#ifndef TARNU_PLATFORM_LINUX_TEXT_KERNEL_TEXT_H
#define TARNU_PLATFORM_LINUX_TEXT_KERNEL_TEXT_H

#include <sys/types.h>

#include <stddef.h>

// Parses "MAJOR:MINOR" at the start of 'text', the numbers in 'base' (10 as
// sysfs and mountinfo write them, 16 as /proc/PID/maps does), each of at
// least one digit and within 32 bits, followed by 'end'.  Sets *device and
// *after (at 'end') and returns true, or returns false.
bool parse_device_number(const char* text, int base, char end, dev_t* device, const char** after);

// A name as the kernel's tables write it (mountinfo, /proc/swaps), a blank,
// a control character or a backslash as \ooo, unescaped: the 'length'
// bytes of 'text' into 'name' (of 'size' bytes; 'name' may be 'text').
// False for an escaped NUL, which would cut the name, or a name that does
// not fit.
bool unescape_name(const char* text, size_t length, char* name, size_t size);

// Whether an entry of /proc is a process's: its name a number.
bool is_process_entry(const char* name);

#endif

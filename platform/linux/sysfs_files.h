// Small files of sysfs, and the paths to them, in fixed buffers.
#ifndef TARNU_PLATFORM_LINUX_SYSFS_FILES_H
#define TARNU_PLATFORM_LINUX_SYSFS_FILES_H

#include <dirent.h>
#include <sys/types.h>

#include <stddef.h>

// Formats a path; ENAMETOOLONG when it does not fit.
__attribute__((format(printf, 3, 4))) int format_path(char* path, size_t size, const char* format, ...);

// Reads a small file into text, without its final line feed.  Returns 0
// or an errno value.
int read_small_file(const char* path, char* text, size_t size);

// Reads a device number as sysfs writes it, "major:minor".  Returns 0, or
// an errno value (EIO for a text that is no such number).
int read_device_number(const char* path, dev_t* device);

// Parses "MAJOR:MINOR" at the start of 'text', the numbers in 'base' (10 as
// sysfs and mountinfo write them, 16 as /proc/PID/maps does), each of at
// least one digit and within 32 bits, followed by 'end'.  Sets *device and
// *after (at 'end') and returns true, or returns false.
bool parse_device_number(const char* text, int base, char end, dev_t* device, const char** after);

// The sysfs path of block device 'device' and then 'rest' ("", "/uevent",
// "/holders"): "SYSFS/dev/block/MAJOR:MINOR/holders".  0 or ENAMETOOLONG.
int device_path(const char* sysfs_root, dev_t device, const char* rest, char* path, size_t size);

// A name as the kernel's tables write it (mountinfo, /proc/swaps), a blank,
// a control character or a backslash as \ooo, unescaped: the 'length'
// bytes of 'text' into 'name' (of 'size' bytes; 'name' may be 'text').
// False for an escaped NUL, which would cut the name, or a name that does
// not fit.
bool unescape_name(const char* text, size_t length, char* name, size_t size);

// Whether the file at 'path' exists: 0 with *present set, or the errno
// value of a look-up that failed for another reason than its absence
// (an attribute that cannot be looked up is not taken for one that is not
// there).
int has_attribute(const char* path, bool* present);

// The next entry of a listing opened with system_opendir, "." and ".."
// passed over: null at its end, or null with *error set when the listing
// failed part-way (never taken for its end).
const struct dirent* next_entry(DIR* listing, int* error);

#endif

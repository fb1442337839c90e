// Small files of sysfs, and the paths to them, in fixed buffers.
#ifndef TARNU_PLATFORM_LINUX_TEXT_SYSFS_FILES_H
#define TARNU_PLATFORM_LINUX_TEXT_SYSFS_FILES_H

#include <dirent.h>
#include <sys/types.h>

#include <stddef.h>

#include "platform/linux/text/kernel_text.h"

// Formats a path; ENAMETOOLONG when it does not fit.
__attribute__((format(printf, 3, 4))) int format_path(char* path, size_t size, const char* format, ...);

// Reads a small file into text, without its final line feed.  Returns 0
// or an errno value.
int read_small_file(const char* path, char* text, size_t size);

// Reads a device number as sysfs writes it, "major:minor".  Returns 0, or
// an errno value (EIO for a text that is no such number).
int read_device_number(const char* path, dev_t* device);

// The sysfs path of block device 'device' and then 'rest' ("", "/uevent",
// "/holders"): "SYSFS/dev/block/MAJOR:MINOR/holders".  0 or ENAMETOOLONG.
int device_path(const char* sysfs_root, dev_t device, const char* rest, char* path, size_t size);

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

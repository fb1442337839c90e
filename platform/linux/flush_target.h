// Writing out what the kernel holds buffered for an open target.
#ifndef TARNU_PLATFORM_LINUX_FLUSH_TARGET_H
#define TARNU_PLATFORM_LINUX_FLUSH_TARGET_H

// Flushes the filesystem that holds the open file, directory or device node
// 'fd'; for a block device, the filesystem mounted from it and then the
// device's own buffers.  Returns 0, or the errno of the first step that
// failed; a writeback error that the kernel reports is such a failure.
int flush_target(int fd);

#endif

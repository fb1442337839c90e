// A scripted kernel in place of platform/linux/system_calls.cpp: files,
// directories and device nodes by path, what each call on them returns,
// and a log of the calls that write something out.
#ifndef TARNU_TESTS_LINUX_FAKE_SYSTEM_H
#define TARNU_TESTS_LINUX_FAKE_SYSTEM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct FakeNode {
    std::string path;  // "/mnt/data", "/dev/sda1"
    mode_t mode = S_IFDIR;
    dev_t dev = 0;   // the filesystem it is on
    dev_t rdev = 0;  // a device node's device
    unsigned mount_id = 0;
    bool read_only = false;  // statvfs's ST_RDONLY
    long fs_magic = 0xef53;
    int open_error = 0;
    int exclusive_error = 0;  // an O_EXCL reopen through /proc/self/fd: EBUSY when held
    int fsync_error = 0;
    int syncfs_error = 0;
    int flush_error = 0;       // BLKFLSBUF
    bool outside_dev = false;  // a link out of /dev: openat2 refuses it
};

// Replaces the machine with 'nodes'; "/" and "/dev" are always there.
void fake_system_use(const std::vector<FakeNode>& nodes);

// "fsync PATH", "syncfs PATH", "BLKFLSBUF PATH", "sync", in call order.
const std::vector<std::string>& fake_system_log();

// Descriptors open now: none is left open after a flush.
int fake_system_open_count();

// A descriptor of the node at 'path', opened as the program would.
int fake_system_open_node(const std::string& path);

#endif

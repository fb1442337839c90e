/*
 * Answers the system_* calls from a list of scripted nodes instead of the running kernel.
 * fake_system_use installs the list and empties the log and the descriptor tables; an open then
 * resolves a path to a node's index or to a bare directory and hands out a number, which later
 * calls turn back into the node to return its scripted values or errors. Calls that write
 * something out also leave an entry in the log for the test to compare. All this state is shared
 * by the whole program, so installing a new list ends the descriptors of the one before.
 */
#include "linux/fake_system.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/linux/system_calls.h"

namespace {

std::vector<FakeNode> nodes;
std::vector<std::string> calls;
// Descriptor to the index of its node in 'nodes', or -1 for a directory
// that only leads to nodes (its path in 'directories').
std::map<int, int> open_files;
std::map<int, std::string> directories;
// Not reset with the rest, so a descriptor left over from an earlier machine cannot match one
// opened in the current machine.
int next_fd = 1000;

int failure(int error)
{
    errno = error;
    return -1;
}

// Null for an unknown descriptor and for a bare directory alike, so calls that need a node answer
// EBADF to both. The pointer is good until the next fake_system_use.
const FakeNode* node_of(int fd)
{
    const auto found = open_files.find(fd);
    return found != open_files.end() && found->second >= 0 ? &nodes[static_cast<size_t>(found->second)]
                                                           : nullptr;
}

std::string path_of(int fd)
{
    const auto directory = directories.find(fd);
    if (directory != directories.end()) {
        return directory->second;
    }
    const FakeNode* node = node_of(fd);
    return node != nullptr ? node->path : "";
}

int open_node(const std::string& path, int flags)
{
    if (path.size() >= PATH_MAX) {
        return failure(ENAMETOOLONG);
    }
    // Exact matches come first, so a scripted node's open_error wins over its role as a parent
    // directory.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].path == path) {
            if (nodes[i].open_error != 0) {
                return failure(nodes[i].open_error);
            }
            open_files[next_fd] = static_cast<int>(i);
            return next_fd++;
        }
    }
    // A directory on the way to a node, or "/" and "/dev".
    const std::string prefix = path == "/" ? "/" : path + "/";
    bool leads_on = path == "/" || path == "/dev";
    // The slash ending the prefix keeps to whole components: "/mnt" leads on to "/mnt/data",
    // "/mnt/da" does not.
    for (const FakeNode& node : nodes) {
        leads_on = leads_on || node.path.compare(0, prefix.size(), prefix) == 0;
    }
    if (!leads_on) {
        return failure(ENOENT);
    }
    if ((flags & O_PATH) == 0 && (flags & O_DIRECTORY) == 0 && path != "/") {
        // Opened as a file to flush: not one of the scripted nodes.
        return failure(ENOENT);
    }
    open_files[next_fd] = -1;
    directories[next_fd] = path;
    return next_fd++;
}

std::string joined(int directory, const char* name)
{
    const std::string base = path_of(directory);
    return base == "/" ? "/" + std::string(name) : base + "/" + name;
}

}  // namespace

void fake_system_use(const std::vector<FakeNode>& new_nodes)
{
    nodes = new_nodes;
    calls.clear();
    open_files.clear();
    directories.clear();
}

const std::vector<std::string>& fake_system_log()
{
    return calls;
}

int fake_system_open_count()
{
    return static_cast<int>(open_files.size());
}

int fake_system_open_node(const std::string& path)
{
    return open_node(path, O_RDONLY);
}

int system_open(const char* path, int flags)
{
    static const char proc_fd[] = "/proc/self/fd/";
    // The terminating NUL is left out: 14 characters are compared, and the descriptor's number is
    // read from what follows them.
    if (std::strncmp(path, proc_fd, sizeof proc_fd - 1) == 0) {
        const FakeNode* node = node_of(std::atoi(path + sizeof proc_fd - 1));
        if (node == nullptr) {
            return failure(ENOENT);
        }
        // The probe for a holder is answered before the reopen, which can still fail with the
        // node's open_error.
        if ((flags & O_EXCL) != 0 && node->exclusive_error != 0) {
            return failure(node->exclusive_error);
        }
        return open_node(node->path, flags);
    }
    return open_node(path, flags);
}

int system_openat(int directory, const char* path, int flags)
{
    return open_node(joined(directory, path), flags);
}

int system_openat2(int directory, const char* path, const OpenHow* how)
{
    const std::string full = joined(directory, path);
    for (const FakeNode& node : nodes) {
        // Refused before anything is opened, whatever how->resolve asks for; only the flags are
        // used below.
        if (node.path == full && node.outside_dev) {
            return failure(EXDEV);
        }
    }
    return open_node(full, static_cast<int>(how->flags));
}

int system_close(int fd)
{
    if (open_files.erase(fd) == 0) {
        return failure(EBADF);
    }
    directories.erase(fd);
    return 0;
}

int system_fstat(int fd, struct stat* status)
{
    std::memset(status, 0, sizeof *status);
    if (directories.count(fd) != 0) {
        status->st_mode = S_IFDIR;
        return 0;
    }
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    status->st_mode = node->mode;
    status->st_dev = node->dev;
    status->st_rdev = node->rdev;
    return 0;
}

int system_fstatvfs(int fd, struct statvfs* filesystem)
{
    std::memset(filesystem, 0, sizeof *filesystem);
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    filesystem->f_flag = node->read_only ? ST_RDONLY : 0;
    return 0;
}

int system_fstatfs(int fd, struct statfs* filesystem)
{
    std::memset(filesystem, 0, sizeof *filesystem);
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    filesystem->f_type = node->fs_magic;
    return 0;
}

// The entry is written before the scripted error is looked at, so a failing call shows in the log
// too; a descriptor without a node leaves no entry. The member pointer picks which of the node's
// errors applies.
static int logged(const char* call, int fd, int FakeNode::*error)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    calls.push_back(std::string(call) + " " + node->path);
    return node->*error != 0 ? failure(node->*error) : 0;
}

int system_fsync(int fd)
{
    return logged("fsync", fd, &FakeNode::fsync_error);
}

int system_syncfs(int fd)
{
    return logged("syncfs", fd, &FakeNode::syncfs_error);
}

void system_sync()
{
    calls.emplace_back("sync");
}

int system_flush_block_device(int fd)
{
    return logged("BLKFLSBUF", fd, &FakeNode::flush_error);
}

int system_btrfs_fs_info(int fd, BtrfsFsInfo* info)
{
    // No node plays a btrfs: ENOTTY is what an ioctl gives where it is not supported, and 'info'
    // stays unwritten.
    static_cast<void>(info);
    return node_of(fd) != nullptr ? failure(ENOTTY) : failure(EBADF);
}

int system_mount_of(int fd, unsigned* mount_id, dev_t* device)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    *mount_id = node->mount_id;
    *device = node->dev;
    return 0;
}

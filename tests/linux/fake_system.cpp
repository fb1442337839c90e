/*
 * Answers the program's system calls from a list of nodes held in memory, so that a flush can run
 * against a machine written down by a test. fake_system_use installs the nodes and drops earlier
 * scripts, so it has to come before the other setters. Opens go through open_node, which hands out
 * made-up descriptors; later calls turn a descriptor back into its node and return what the node's
 * fields script, and those that write something out are noted in one log. Directory listings and
 * the mount table, however, are real files. The state is global and takes no locks.
 */
#include "linux/fake_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/system/system_calls.h"

namespace {

// open_files keeps indexes into this vector, so the vector is replaced only where those indexes
// are cleared too. A change made to a node in place shows through descriptors already open on it.
std::vector<FakeNode> nodes;
std::vector<std::string> calls;
// Descriptor to the index of its node in 'nodes', or -1 for a directory
// that only leads to nodes (its path in 'directories').
std::map<int, int> open_files;
std::map<int, std::string> directories;
// Not reset by fake_system_use: a descriptor left from an earlier machine is then unknown, rather
// than naming a node of the new one.
int next_fd = 1000;
std::string cwd = "/";
// A real file that system_umount edits; while this is empty, an unmount changes no table.
std::string table;
std::map<std::string, int> failing_listings;
// Real directory streams with the path each was opened by, which is how system_readdir finds a
// scripted failure.
std::map<DIR*, std::string> listings;
struct WriteScript {
    int error;
    std::function<void()> then;
};
std::map<std::string, WriteScript> writes;
std::map<std::string, int> failing_status;
std::map<std::string, std::function<void()>> after_umount;
std::map<std::string, int> flushes;  // by node: the flush calls so far

// The first node with exactly this path, or null. The pointer is into 'nodes', so it ends with the
// next fake_system_use.
const FakeNode* node_at(const std::string& path)
{
    for (const FakeNode& node : nodes) {
        if (node.path == path) {
            return &node;
        }
    }
    return nullptr;
}

// A symbolic link on the way to 'path', or at it.
bool through_symlink(const std::string& path)
{
    for (const FakeNode& node : nodes) {
        // The added slash keeps the match to whole names: a link at "/dev/link" is on the way to
        // "/dev/link/x" but not to "/dev/linked".
        if (node.symlink &&
            (path == node.path || path.compare(0, node.path.size() + 1, node.path + "/") == 0)) {
            return true;
        }
    }
    return false;
}

// Sets errno and gives -1, so that a caller can return the failure in one statement.
int failure(int error)
{
    errno = error;
    return -1;
}

// Null both for a descriptor that is not open and for a directory that only leads to nodes, whose
// index is -1. Callers that must tell the two apart look in 'directories'.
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
    // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
    // too long.
    if (path.size() >= PATH_MAX) {
        return failure(ENAMETOOLONG);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].path == path) {
            if (nodes[i].open_error != 0) {
                return failure(nodes[i].open_error);
            }
            // An O_PATH open does not ask the filesystem's daemon and so goes through. Another
            // open is logged as a wait and fails with EINTR instead of blocking the test.
            if (nodes[i].hangs && (flags & O_PATH) == 0) {
                calls.push_back("wait " + path);
                return failure(EINTR);
            }
            // A refused claim returns before the log line, so "claim" stands only for one that
            // succeeded.
            if ((flags & O_EXCL) != 0 && (flags & O_PATH) == 0) {
                if (nodes[i].exclusive_error != 0) {
                    return failure(nodes[i].exclusive_error);
                }
                calls.push_back("claim " + path);
            }
            open_files[next_fd] = static_cast<int>(i);
            return next_fd++;
        }
    }
    // A directory on the way to a node, or "/" and "/dev".
    const std::string prefix = path == "/" ? "/" : path + "/";
    // With its closing slash the prefix matches whole names: "/mnt" leads on to "/mnt/data",
    // "/mnt/da" does not. "/" keeps its single slash, since "//" would match nothing.
    bool leads_on = path == "/" || path == "/dev";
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
    // The index -1 and the path in 'directories' belong together; system_close removes both.
    open_files[next_fd] = -1;
    directories[next_fd] = path;
    return next_fd++;
}

std::string joined(int directory, const char* name)
{
    // The names are joined as text, without resolving "." or "..". The root is a case of its own,
    // so that its children become "/dev" and not "//dev".
    const std::string base = path_of(directory);
    return base == "/" ? "/" + std::string(name) : base + "/" + name;
}

}  // namespace

static bool no_openat2 = false;
static long long clock_step = 0;

void fake_system_step_clock(long long seconds)
{
    clock_step = seconds;
}

static uid_t real_uid = 0;
static uid_t effective_uid = 0;

// Forgets the scripts, the log and the open descriptors along with the old nodes, and makes the
// process root with an unstepped clock. Whatever a test scripts beyond the nodes must therefore be
// set after this call.
void fake_system_use(const std::vector<FakeNode>& new_nodes)
{
    nodes = new_nodes;
    calls.clear();
    open_files.clear();
    directories.clear();
    cwd = "/";
    table.clear();
    failing_listings.clear();
    writes.clear();
    failing_status.clear();
    after_umount.clear();
    flushes.clear();
    no_openat2 = false;
    clock_step = 0;
    real_uid = 0;
    effective_uid = 0;
}

void fake_system_run_as(uid_t real, uid_t effective)
{
    real_uid = real;
    effective_uid = effective;
}

uid_t system_getuid()
{
    return real_uid;
}

uid_t system_geteuid()
{
    return effective_uid;
}

// Edits the node in place, so a descriptor already open on the device meets the EIO at its next
// flush. This also makes it usable from an after-umount callback.
void fake_system_detach_loop(const std::string& path)
{
    for (FakeNode& node : nodes) {
        if (node.path == path) {
            // The loop driver fails every request to a device with nothing attached.
            node.loop_backing = 0;
            node.fsync_error = EIO;
            node.flush_error = EIO;
        }
    }
}

void fake_system_after_umount(const std::string& path, const std::function<void()>& then)
{
    after_umount[path] = then;
}

void fake_system_use_table(const std::string& table_path)
{
    table = table_path;
}

void fake_system_fail_listing(const std::string& directory, int error)
{
    failing_listings[directory] = error;
}

void fake_system_on_write(const std::string& path, int error, const std::function<void()>& then)
{
    writes[path] = WriteScript{error, then};
}

void fake_system_fail_status(const std::string& path, int error)
{
    failing_status[path] = error;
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
    if (std::strncmp(path, proc_fd, sizeof proc_fd - 1) == 0) {
        // The number after the prefix is one of the made-up descriptors. The node's path is opened
        // anew, which gives a second descriptor to close.
        const FakeNode* node = node_of(std::atoi(path + sizeof proc_fd - 1));
        if (node == nullptr) {
            return failure(ENOENT);
        }
        // The flush's probe of whether something holds the device.
        if ((flags & O_EXCL) != 0 && node->exclusive_error != 0) {
            return failure(node->exclusive_error);
        }
        // O_EXCL has been answered above. Taking it out keeps open_node from logging this probe as
        // a claim.
        return open_node(node->path, flags & ~O_EXCL);
    }
    return open_node(path, flags);
}

int system_openat(int directory, const char* path, int flags)
{
    const std::string full = joined(directory, path);
    const FakeNode* node = node_at(full);
    // Looks at the last name only; links earlier on the way are noticed by system_openat2 through
    // through_symlink.
    if ((flags & O_NOFOLLOW) != 0 && node != nullptr && node->symlink) {
        return failure((flags & O_DIRECTORY) != 0 ? ENOTDIR : ELOOP);
    }
    return open_node(full, flags);
}

void fake_system_without_openat2()
{
    no_openat2 = true;
}

int system_openat2(int directory, const char* path, const OpenHow* how)
{
    if (no_openat2) {
        return failure(ENOSYS);
    }
    // With AT_FDCWD the path is used as it stands; 'cwd' serves system_umount alone.
    const std::string full = directory == AT_FDCWD ? std::string(path) : joined(directory, path);
    if ((how->resolve & RESOLVE_NO_SYMLINKS_FLAG) != 0 && through_symlink(full)) {
        return failure(ELOOP);
    }
    for (const FakeNode& node : nodes) {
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
    // Such a directory has no node to describe it: only its type is filled in, and its device
    // numbers stay 0.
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

int system_clock_gettime(clockid_t clock, struct timespec* time)
{
    if (clock != CLOCK_REALTIME && clock != CLOCK_BOOTTIME) {
        return failure(EINVAL);
    }
    // A step of 5 gives 1800000005 for the time of day, while the time since the start stays 1000.
    time->tv_sec = clock == CLOCK_REALTIME ? FAKE_REAL_TIME + clock_step : FAKE_UP_TIME;
    time->tv_nsec = 0;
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

// 'error' selects which of the node's error fields applies. The call is logged before its outcome
// is decided, so failed flushes appear in the log too.
static int logged(const char* call, int fd, int FakeNode::*error)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    calls.push_back(std::string(call) + " " + node->path);
    // One count per path is shared by fsync, syncfs and BLKFLSBUF. With flushes_before_errors at
    // 2, a BLKFLSBUF and an fsync succeed and the third call meets its scripted error.
    if (++flushes[node->path] <= node->flushes_before_errors) {
        return 0;
    }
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

ssize_t system_pread(int fd, void* buffer, size_t size, off_t offset)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    if (node->content.empty()) {
        return failure(EACCES);  // a device this user may not read
    }
    const auto at = static_cast<size_t>(offset);
    // Reads stop at the end of the content: 512 bytes asked at 4000 of 4096 give 96, and an offset
    // at or past the end gives 0.
    const size_t got = at < node->content.size() ? std::min(size, node->content.size() - at) : 0;
    std::memcpy(buffer, node->content.data() + (at < node->content.size() ? at : 0), got);
    return static_cast<ssize_t>(got);
}

// Unlike its neighbours this returns the error number itself and leaves errno alone. The bound is
// not waited out: a frozen filesystem answers ETIMEDOUT at once.
int system_probe_writes(int fd, int bound_ms)
{
    static_cast<void>(bound_ms);
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return EBADF;
    }
    calls.push_back("probe " + node->path);
    return node->probe_answer;
}

int system_flush_block_device(int fd)
{
    return logged("BLKFLSBUF", fd, &FakeNode::flush_error);
}

int system_btrfs_fs_info(int fd, BtrfsFsInfo* info)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(directories.count(fd) != 0 ? ENOTTY : EBADF);
    }
    if (node->btrfs_fsid == "ENOSYS") {
        return failure(ENOSYS);  // qemu-user's answer
    }
    if (node->btrfs_fsid.size() != BTRFS_ID_SIZE) {
        return failure(ENOTTY);
    }
    std::memcpy(info->fsid, node->btrfs_fsid.data(), BTRFS_ID_SIZE);
    return 0;
}

int system_loop_backing_device(int fd, dev_t* device)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(directories.count(fd) != 0 ? ENOTTY : EBADF);
    }
    // A block device without a backing file is a loop device with nothing attached, ENXIO; a node
    // of another type does not know the request, ENOTTY.
    if (node->loop_backing == 0) {
        return failure(S_ISBLK(node->mode) ? ENXIO : ENOTTY);
    }
    *device = node->loop_backing;
    return 0;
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

int system_path_status(const char* path, PathStatus* status)
{
    // Checked before the nodes, so that a path can fail here and still open normally.
    const auto failing = failing_status.find(path);
    if (failing != failing_status.end()) {
        return failure(failing->second);
    }
    const FakeNode* node = node_at(path);
    if (node == nullptr) {
        return failure(ENOENT);
    }
    status->block_device = S_ISBLK(node->mode);
    status->device = node->dev;
    status->rdev = node->rdev;
    status->mount_id = node->mount_id;
    return 0;
}

DIR* system_opendir(const char* path)
{
    DIR* listing = opendir(path);
    if (listing != nullptr) {
        listings[listing] = path;
    }
    return listing;
}

struct dirent* system_readdir(DIR* listing)
{
    // A null return with errno set is a failure, whereas the end of a listing leaves errno as it
    // was; a caller has to clear errno first to tell them apart.
    const auto failing = failing_listings.find(listings[listing]);
    if (failing != failing_listings.end()) {
        errno = failing->second;
        return nullptr;
    }
    return readdir(listing);
}

int system_closedir(DIR* listing)
{
    listings.erase(listing);
    return closedir(listing);
}

int system_fchdir(int fd)
{
    if (open_files.count(fd) == 0) {
        return failure(EBADF);
    }
    cwd = path_of(fd);
    return 0;
}

int system_chdir(const char* path)
{
    cwd = path;
    return 0;
}

// Takes the last line of 'point' out of the table file, as the kernel
// does the mount on top.
static void drop_mount_line(const std::string& point)
{
    if (table.empty()) {
        return;
    }
    std::ifstream in(table);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Goes from the end, because of several mounts on one point the last line is the one on top.
    // The break below leaves the covered ones in the table.
    for (size_t i = lines.size(); i-- > 0;) {
        std::istringstream fields(lines[i]);
        std::string field;
        // After five reads 'field' holds the fifth column, the mount point: /mnt/data in "30 1 8:1
        // / /mnt/data rw".
        for (int skip = 0; skip < 5 && fields >> field; ++skip) {
        }
        std::string unescaped;
        for (size_t at = 0; at < field.size(); ++at) {
            // A backslash and three octal digits stand for one character: \040 is 32, a space. The
            // three digits are skipped here and the backslash by the loop.
            if (field[at] == '\\' && at + 3 < field.size() + 0 && at + 3 <= field.size() - 1) {
                unescaped += static_cast<char>(std::stoi(field.substr(at + 1, 3), nullptr, 8));
                at += 3;
            } else {
                unescaped += field[at];
            }
        }
        if (unescaped == point) {
            lines.erase(lines.begin() + static_cast<long>(i));
            break;
        }
    }
    std::ofstream out(table, std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << "\n";
    }
}

int system_umount(const char* name)
{
    const std::string full = cwd == "/" ? "/" + std::string(name) : cwd + "/" + name;
    const FakeNode* node = node_at(full);
    if (node == nullptr) {
        return failure(EINVAL);
    }
    if (node->umount_error != 0) {
        return failure(node->umount_error);
    }
    calls.push_back("umount " + full);
    // The line goes before the callback runs, so that the callback finds the table as it is after
    // the unmount.
    drop_mount_line(full);
    const auto then = after_umount.find(full);
    if (then != after_umount.end()) {
        then->second();
    }
    return 0;
}

int system_write_attribute(const char* path, const char* value)
{
    const auto script = writes.find(path);
    // A scripted error returns before the log line, so a refused write is not logged; a path
    // without a script succeeds.
    if (script != writes.end() && script->second.error != 0) {
        return failure(script->second.error);
    }
    calls.push_back("write " + std::string(path) + " " + value);
    if (script != writes.end() && script->second.then) {
        script->second.then();
    }
    return 0;
}

int system_scsi_stop(int fd)
{
    const FakeNode* node = node_of(fd);
    if (node == nullptr) {
        return failure(EBADF);
    }
    calls.push_back("stop " + node->path);
    return node->stop_error != 0 ? failure(node->stop_error) : 0;
}

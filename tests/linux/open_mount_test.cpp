// Opening mounts for real, on this machine's own filesystems: a letter's
// mount and not one covering it, a device's reachable mount, and paths
// longer than the kernel takes at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "linux/fixture.h"
#include "platform/kernel32.h"
#include "platform/linux/flush/device_mount.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

namespace {

class OpenMount : public WithMountIndex {};

// The mount that holds a new directory 'path': its id, and its filesystem's
// device number as the table writes it.
struct RealMount {
    int id;
    dev_t device;
    std::string numbers;
};

bool make_on_real_mount(const std::string& path, RealMount* mount)
{
    struct statx status;
    if (mkdir(path.c_str(), 0700) != 0 || statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0) {
        return false;
    }
    mount->id = static_cast<int>(status.stx_mnt_id);
    if ((status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id == 0) {
        // Without statx's id (an old kernel, or an emulator that leaves it
        // out), the file handle request's, as the program falls back to.
        alignas(struct file_handle) unsigned char request[sizeof(struct file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<struct file_handle*>(request);
        handle->handle_bytes = MAX_HANDLE_SZ;
        if (name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount->id, 0) != 0) {
            return false;
        }
    }
    mount->device = makedev(status.stx_dev_major, status.stx_dev_minor);
    mount->numbers = std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor);
    return true;
}

TEST_F(OpenMount, ALetterOpensItsMountAndNoOtherOnTop)
{
    const std::string volume = dir + "/vol ume";
    RealMount real;
    if (!make_on_real_mount(volume, &real)) {
        GTEST_SKIP() << "this kernel gives no mount ids";
    }
    // The same mount point listed with the real mount's id, and with the id
    // of a mount that the real one covers.
    use_table(ROOT_LINE + line(real.numbers, dir + "/vol\\040ume", "ext4", "none", "", "rw", real.id) +
              line("8:77", dir + "/vol\\040ume", "ext4", "/dev/null", "", "rw", real.id + 100000));
    struct stat expected;
    ASSERT_EQ(stat(volume.c_str(), &expected), 0);

    HANDLE handle = CreateFileA("\\\\.\\d:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle) >> 2);
    struct stat opened;
    ASSERT_EQ(fstat(fd, &opened), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    close(fd);  // not flushed: a quick test flushes nothing of the machine's

    // E: is covered, and its source is no block device to go through.
    EXPECT_EQ(CreateFileA("\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    EXPECT_EQ(CreateFileA("\\\\.\\F:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST_F(OpenMount, DeviceLookupFindsAMountItCanReach)
{
    RealMount real;
    if (!make_on_real_mount(dir + "/data one", &real)) {
        GTEST_SKIP() << "this kernel gives no mount ids";
    }
    const std::string& numbers = real.numbers;
    const int real_id = real.id;
    const dev_t device = real.device;
    const struct {
        const char* name;
        std::string table;
        int error;
        bool opened;
        int unreachable;
    } cases[] = {
        {"reachable", ROOT_LINE + line(numbers, dir + "/data\\040one", "ext4", "none", "", "rw", real_id), 0,
         true, 0},
        {"not mounted", ROOT_LINE, 0, false, 0},
        {"covered", ROOT_LINE + line(numbers, dir + "/data\\040one", "ext4", "none", "", "rw", real_id + 7),
         0, false, MOUNT_COVERED},
        {"covered, then a bind that is reachable",
         ROOT_LINE + line(numbers, dir + "/data\\040one", "ext4", "none", "", "rw", real_id + 7) +
             line(numbers, dir + "/data\\040one", "ext4", "none", "", "rw", real_id),
         0, true, MOUNT_COVERED},
        {"too long to keep", ROOT_LINE + line(numbers, "/x" + std::string(70 * 1024, 'x'), "ext4"), 0, false,
         ENAMETOOLONG},
        {"mount point gone, as under a mount on a directory above it",
         ROOT_LINE + line(numbers, dir + "/gone", "ext4"), 0, false, MOUNT_COVERED},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use_table(test.table);
        DeviceMount mount;
        EXPECT_EQ(open_device_mount(mounts(), device, &mount), test.error);
        EXPECT_EQ(mount.fd >= 0, test.opened);
        EXPECT_EQ(mount.unreachable, test.unreachable);
        EXPECT_FALSE(mount.needs_mount);
        if (mount.fd >= 0) {
            close(mount.fd);
        }
    }
}

// Where statx gives no mount id (kernels before 5.8), or gives its bit
// with the id left 0 (qemu-user), the file handle request's is taken.
TEST_F(OpenMount, AMountIdComesFromAFileHandleWhereStatxGivesNone)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    unsigned real_id = 0;
    dev_t device = 0;
    ASSERT_EQ(system_mount_of(fd, &real_id, &device), 0);
    if (real_id == 0) {
        close(fd);
        GTEST_SKIP() << "this kernel gives no mount ids";
    }
    constexpr unsigned MOUNT_ID_BIT = 0x1000;  // STATX_MNT_ID
    EXPECT_EQ(system_mount_id_from(MOUNT_ID_BIT, 4242, fd), 4242u);
    EXPECT_EQ(system_mount_id_from(0, 0, fd), real_id);
    EXPECT_EQ(system_mount_id_from(MOUNT_ID_BIT, 0, fd), real_id);
    close(fd);
}

TEST_F(OpenMount, AMountPointLongerThanAPathIsWalked)
{
    // Deeper than PATH_MAX from the root, made a level at a time.
    const std::string level(200, 'l');
    std::string path = dir;
    while (path.size() < 5000) {
        path += "/" + level;
    }
    int level_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; depth < 25 && level_fd >= 0; ++depth) {
        ASSERT_EQ(mkdirat(level_fd, level.c_str(), 0700), 0);
        const int deeper = openat(level_fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(level_fd);
        level_fd = deeper;
    }
    ASSERT_GE(level_fd, 0);
    close(level_fd);
    ASSERT_EQ(open(path.c_str(), O_RDONLY), -1);
    ASSERT_EQ(errno, ENAMETOOLONG);
    int fd = -1;
    ASSERT_EQ(open_path(path.c_str(), &fd), 0);
    struct stat status;
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    close(fd);
    EXPECT_EQ(open_path((path + "/missing").c_str(), &fd), ENOENT);
    EXPECT_EQ(open_path((path + "/" + std::string(300, 'n')).c_str(), &fd), ENAMETOOLONG);

    // Around the kernel's limit, PATH_MAX bytes with the NUL: the last path
    // that it takes at once, and the first that has to be walked.
    for (const size_t length : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}, size_t{PATH_MAX} + 1}) {
        SCOPED_TRACE(length);
        // Whole levels, then one directory whose name makes up the length.
        size_t prefix = path.size();
        while (prefix + 2 > length) {
            prefix = path.rfind('/', prefix - 1);
        }
        const std::string name(length - prefix - 1, 'e');
        int parent = -1;
        ASSERT_EQ(open_path(path.substr(0, prefix).c_str(), &parent), 0);
        ASSERT_EQ(mkdirat(parent, name.c_str(), 0700), 0);
        close(parent);
        const std::string exact = path.substr(0, prefix) + "/" + name;
        ASSERT_EQ(exact.size(), length);
        ASSERT_EQ(open_path(exact.c_str(), &fd), 0);
        EXPECT_EQ(fstat(fd, &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        close(fd);
    }
    // rm -rf removes the tree as deep as it goes.
}

}  // namespace

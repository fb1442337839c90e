// Drive letters and device lookups read from fixture mount tables: the
// table's escapes and odd lines, the lettering rule, and unreadable tables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/kernel32.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/mount_table.h"
#include "run_program.h"

namespace {

const dev_t ROOT = makedev(254, 0);

// One line as the kernel writes it; 'mount_point' and 'source' already
// escaped.
std::string line(const std::string& numbers, const std::string& mount_point, const std::string& type,
                 const std::string& source = "none", const std::string& optional = "shared:1",
                 const std::string& super_options = "rw")
{
    static int id = 20;
    ++id;
    return std::to_string(id) + " 1 " + numbers + " / " + mount_point + " rw,relatime " +
           (optional.empty() ? "" : optional + " ") + "- " + type + " " + source + " " + super_options + "\n";
}

const std::string ROOT_LINE = line("254:0", "/", "ext4", "/dev/vda");

class MountTable : public WithTempDir {
protected:
    void use_table(const std::string& text)
    {
        table = dir + "/mountinfo";
        std::ofstream(table, std::ios::binary | std::ios::trunc) << text;
        mount_table_use(table.c_str(), ROOT);
    }
    // The mount point of a letter, or "errno N".
    static std::string letter(char name)
    {
        const char* mount_point = nullptr;
        const int error = drive_mount_point(name, &mount_point);
        return error == 0 ? std::string(mount_point) : "errno " + std::to_string(error);
    }
    std::string table;
};

// Bits from C: on, one per letter.
std::uint32_t letters_up_to(char last)
{
    std::uint32_t mask = 0;
    for (char name = 'C'; name <= last; ++name) {
        mask |= 1u << (name - 'A');
    }
    return mask;
}

TEST_F(MountTable, LettersFollowTheDataFilesystemsInTableOrder)
{
    const std::string long_options(70 * 1024, 'o');  // longer than the reader's buffer
    std::string text =
        line("0:21", "/proc", "proc", "proc") + ROOT_LINE + line("0:24", "/dev/shm", "tmpfs", "tmpfs", "") +
        line("8:1", "/mnt/a\\040b\\011c\\012d\\134e", "ext4", "/dev/sda1", "shared:3 master:1") +
        line("254:0", "/srv/root-bind", "ext4", "/dev/vda") +         // the root again
        line("8:1", "/mnt/bind\\040of\\040a", "ext4", "/dev/sda1") +  // D: again
        line("0:40", "/var/lib/sub", "btrfs", "/dev/sdb", "", long_options) +
        line("0:30", "/sys/fs/cgroup", "cgroup2", "cgroup2") +
        line("0:41", "/media/usb\\040stick", "vfat", "/dev/sdc1", "") + "garbage that is no mount line\n" +
        "7 1 8:9 / /cut/short rw - ext4\n" + line("0:42", "/last/without/line/feed", "xfs", "/dev/sdd");
    text.pop_back();
    use_table(text);

    EXPECT_EQ(drive_mask(), letters_up_to('G'));
    EXPECT_EQ(letter('C'), "/");
    EXPECT_EQ(letter('c'), "/");
    EXPECT_EQ(letter('D'), "/mnt/a b\tc\nd\\e");
    EXPECT_EQ(letter('e'), "/var/lib/sub");
    EXPECT_EQ(letter('F'), "/media/usb stick");
    EXPECT_EQ(letter('G'), "/last/without/line/feed");
    for (const char name : {'A', 'B', 'a', 'b', 'H', 'h', 'Z', 'z'}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(letter(name), "errno " + std::to_string(ENOENT));
    }
}

TEST_F(MountTable, TheMaskAndEveryLetterComeFromOnePass)
{
    // Enough memory filesystems first that the letters lie across several
    // of the reader's buffers.
    std::string text = ROOT_LINE;
    for (int i = 0; i < 3000; ++i) {
        text += line("0:" + std::to_string(100 + i), "/run/user/" + std::to_string(i), "tmpfs", "tmpfs");
    }
    for (int i = 0; i < 30; ++i) {
        text += line("8:" + std::to_string(16 + i), "/mnt/v" + std::to_string(i), "ext4");
    }
    use_table(text);
    EXPECT_EQ(letter('D'), "/mnt/v0");  // read only as far as D:
    const unsigned pass = mount_table_pass();
    EXPECT_EQ(drive_mask(), letters_up_to('Z'));
    EXPECT_EQ(letter('Z'), "/mnt/v22");
    EXPECT_EQ(mount_table_pass(), pass);

    // A lookup of a device takes a pass of its own; the letters still answer.
    char path[64];
    EXPECT_EQ(find_device_mount(makedev(8, 20), path, sizeof path), 1);
    EXPECT_STREQ(path, "/mnt/v4");
    EXPECT_EQ(letter('Y'), "/mnt/v21");
}

TEST_F(MountTable, AnUnreadableTableIsReportedThroughTheNextLetter)
{
    const struct {
        const char* name;
        bool create;
        std::string text;
        int error;
    } cases[] = {
        {"missing", false, "", ENOENT},
        {"empty", true, "", EIO},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        table = dir + "/" + test.name;
        if (test.create) {
            std::ofstream(table) << test.text;
        }
        mount_table_use(table.c_str(), ROOT);
        EXPECT_EQ(letter('C'), "/");
        EXPECT_EQ(drive_mask(), letters_up_to('D'));
        EXPECT_EQ(letter('D'), "errno " + std::to_string(test.error));
        EXPECT_EQ(letter('E'), "errno " + std::to_string(test.error));

        char path[64];
        errno = 0;
        EXPECT_EQ(find_device_mount(makedev(8, 1), path, sizeof path), -1);
        EXPECT_EQ(errno, test.error);
    }
}

TEST_F(MountTable, LetterOpensTheMountPoint)
{
    const std::string volume = dir + "/vol ume";
    ASSERT_EQ(mkdir(volume.c_str(), 0700), 0);
    use_table(ROOT_LINE + line("8:1", dir + "/vol\\040ume", "ext4"));
    struct stat expected;
    ASSERT_EQ(stat(volume.c_str(), &expected), 0);

    HANDLE handle = CreateFileA("\\\\.\\d:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    struct stat opened;
    ASSERT_EQ(fstat(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)), &opened), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    EXPECT_EQ(FlushFileBuffers(handle), 1);
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));

    EXPECT_EQ(CreateFileA("\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST_F(MountTable, DeviceLookup)
{
    // The anonymous number of a btrfs-like filesystem names no device; its
    // source does.  /dev/null is a device node, but no block device.
    struct stat loop;
    const bool have_loop = stat("/dev/loop0", &loop) == 0 && S_ISBLK(loop.st_mode);
    use_table(ROOT_LINE + line("0:50", "/dev-null-source", "btrfs", "/dev/null") +
              line("0:51", "/anonymous", "btrfs", "/dev/loop0") +
              line("0:51", "/anonymous-bind", "btrfs", "/dev/loop0") +
              line("8:1", "/data\\040one", "ext4", "/dev/sda1") +
              line("8:1", "/data-bind", "ext4", "/dev/sda1"));
    char path[64];
    EXPECT_EQ(find_device_mount(makedev(8, 1), path, sizeof path), 1);
    EXPECT_STREQ(path, "/data one");
    EXPECT_EQ(find_device_mount(makedev(8, 2), path, sizeof path), 0);
    // "/data one" and its NUL fit ten bytes exactly, and not nine.
    char exact[10];
    EXPECT_EQ(find_device_mount(makedev(8, 1), exact, sizeof exact), 1);
    EXPECT_STREQ(exact, "/data one");
    char short_by_one[9];
    errno = 0;
    EXPECT_EQ(find_device_mount(makedev(8, 1), short_by_one, sizeof short_by_one), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(short_by_one, "");
    if (have_loop) {
        EXPECT_EQ(find_device_mount(loop.st_rdev, path, sizeof path), 1);
        EXPECT_STREQ(path, "/anonymous");
    }
}

}  // namespace

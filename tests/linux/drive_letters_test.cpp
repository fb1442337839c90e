// Drive letters from fixture tables: the lettering rule, the root, Z: and
// what stands past it, long lines and unreadable tables.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <string>
#include <vector>

#include "linux/fixture.h"
#include "platform/kernel32.h"
#include "platform/linux/flush/device_mount.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/lettering.h"

namespace {

class DriveLetters : public WithMountIndex {};

TEST(Lettering, MemoryFilesystemsAreNamedExactly)
{
    const struct {
        const char* type;
        bool memory;
    } cases[] = {
        {"proc", true},     {"tmpfs", true},    {"cgroup", true}, {"cgroup2", true}, {"nfsd", true},
        {"fusectl", true},  {"ramfs", true},    {"nfs", false},   {"nfs4", false},   {"fuse", false},
        {"fuseblk", false}, {"cgroup3", false}, {"ram", false},   {"", false},       {"procfs", false},
        {"tmpfs2", false},  {"Tmpfs", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.type);
        EXPECT_EQ(is_memory_filesystem(test.type), test.memory);
    }
}

TEST_F(DriveLetters, LettersGoToWritableDataFilesystemsInTableOrder)
{
    use_table(line("0:21", "/proc", "proc", "proc") + ROOT_LINE +
              line("0:24", "/dev/shm", "tmpfs", "tmpfs", "") +
              line("7:0", "/snap/core/1", "squashfs", "/dev/loop0", "", "ro") +
              line("8:1", "/mnt/a\\040b", "ext4", "/dev/sda1", "shared:3 master:1") +
              line("259:99", "/srv/root-bind", "ext4", "/dev/vda") +                  // the root again
              line("8:1", "/mnt/bind\\040of\\040a", "ext4", "/dev/sda1", "", "rw") +  // D: again
              line("8:5", "/ro-bind-of-writable", "ext4", "/dev/sda5", "", "rw") +
              line("0:30", "/sys/fs/cgroup", "cgroup2", "cgroup2") +
              line("0:41", "/media/usb\\040stick", "vfat", "/dev/sdc1", "") +
              line("0:42", "/media/cdrom", "iso9660", "/dev/sr0", "", "ro"));

    EXPECT_EQ(drive_mask(mounts()), letters_up_to('F'));
    EXPECT_EQ(letter('C'), "/");
    EXPECT_EQ(letter('c'), "/");
    EXPECT_EQ(letter('D'), "/mnt/a b");
    EXPECT_EQ(letter('e'), "/ro-bind-of-writable");
    EXPECT_EQ(letter('F'), "/media/usb stick");
    for (const char name : {'A', 'B', 'a', 'b', 'G', 'g', 'Z', 'z', '1', '@'}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(letter(name), "errno " + std::to_string(ENOENT));
    }
}

TEST_F(DriveLetters, AFilesystemAnErrorTurnedReadOnlyKeepsItsLetter)
{
    // An error turns only the superblock read-only; a read-only mount or
    // remount makes the mount so.
    const struct {
        const char* name;
        const char* type;
        const char* mount_options;
        const char* super;
        bool lettered;
    } cases[] = {
        {"writable", "ext4", "rw,relatime", "rw,errors=remount-ro", true},
        {"turned read-only by an error", "vfat", "rw,relatime", "ro,fmask=0022", true},
        {"turned, exfat", "exfat", "rw", "ro", true},
        {"mounted read-only", "ext4", "ro,relatime", "ro", false},
        {"squashfs mounted without ro", "squashfs", "rw,relatime", "ro,errors=continue", false},
        {"iso9660 mounted without ro", "iso9660", "rw", "ro", false},
        {"read-only bind of a writable one", "xfs", "ro,relatime", "rw", true},
        {"options too short to say", "ext4", "r", "r", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use_table(ROOT_LINE + options_line(30, "8:1", "/v", test.type, test.mount_options, test.super));
        EXPECT_EQ(drive_mask(mounts()), letters_up_to(test.lettered ? 'D' : 'C'));
    }
}

TEST_F(DriveLetters, TheRootIsKnownByItsMountNotByWhatStatShows)
{
    // btrfs: the root is a subvolume, whose files show a device number of
    // their own (0:33), while the table writes the filesystem's (0:31) for
    // every mount of it, /home's too.
    write_file(dir + "/mountinfo", line("0:31", "/", "btrfs", "/dev/vda2", "shared:1", "rw", 40) +
                                       line("0:31", "/home", "btrfs", "/dev/vda2", "shared:2", "rw", 41) +
                                       line("8:17", "/srv", "ext4", "/dev/sdb1", "shared:3", "rw", 42));
    use_index(dir + "/mountinfo", makedev(0, 33), 40);
    EXPECT_EQ(drive_mask(mounts()), letters_up_to('D'));
    EXPECT_EQ(letter('D'), "/srv");
}

TEST_F(DriveLetters, ZsFailedOpenStillFlushesThoseAfterIt)
{
    std::string text = ROOT_LINE;
    for (int i = 0; i < 25; ++i) {
        text += line("0:" + std::to_string(5000 + i), dir + "/missing/" + std::to_string(i), "overlay",
                     "overlay");
    }
    use_table(text);
    ASSERT_EQ(drive_mask(mounts()), letters_up_to('Z'));
    EXPECT_EQ(CreateFileA("\\\\.\\Z:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    // The two past Z: were taken (each failed to open too): none is left.
    DriveVolume volume;
    int error = -1;
    EXPECT_FALSE(drive_next_more(mounts(), &volume, &error));
    EXPECT_EQ(error, 0);
}

TEST_F(DriveLetters, ZStandsForTheFilesystemsPastIt)
{
    // 23 overlays take D: to Z:; the volumes after them are Z:'s to flush.
    std::string text = ROOT_LINE;
    for (int i = 0; i < 3000; ++i) {  // across many of the reader's reads
        text += line("0:" + std::to_string(100 + i), "/run/user/" + std::to_string(i), "tmpfs", "tmpfs");
    }
    for (int i = 0; i < 25; ++i) {
        text +=
            line("0:" + std::to_string(5000 + i), "/containers/" + std::to_string(i), "overlay", "overlay");
    }
    use_table(text);
    EXPECT_EQ(letter('D'), "/containers/0");  // read only as far as D:
    EXPECT_EQ(drive_mask(mounts()), letters_up_to('Z'));
    EXPECT_EQ(letter('Z'), "/containers/22");
    EXPECT_TRUE(drive_stands_for_more('Z'));
    EXPECT_TRUE(drive_stands_for_more('z'));
    EXPECT_FALSE(drive_stands_for_more('Y'));

    // What Z: stands for besides its own, as tarnu-letters lists it.
    use_table(text);
    EXPECT_EQ(drive_mask(mounts()), letters_up_to('Z'));
    DriveVolume root;
    ASSERT_EQ(drive_lookup(mounts(), 'C', &root), 0);
    EXPECT_STREQ(root.fs_type, "ext4");
    EXPECT_STREQ(root.source, "/dev/vda");
    std::vector<std::string> more;
    DriveVolume volume;
    int error = -1;
    while (drive_next_more(mounts(), &volume, &error)) {
        more.push_back(std::string(volume.mount_point) + " " + volume.fs_type + " " + volume.source);
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(more,
              (std::vector<std::string>{"/containers/23 overlay overlay", "/containers/24 overlay overlay"}));
}

TEST_F(DriveLetters, ATableThatFailsOnceZIsTakenShowsNoLetterPastZ)
{
    // D: to Z: read, then the table fails some reads later, while what Z:
    // stands for besides its own is read: Z: is still the last letter.
    std::string text = ROOT_LINE;
    for (int i = 0; i < 23; ++i) {
        text +=
            line("0:" + std::to_string(5000 + i), "/containers/" + std::to_string(i), "overlay", "overlay");
    }
    for (int i = 0; i < 3000; ++i) {
        text += line("0:" + std::to_string(100 + i), "/run/user/" + std::to_string(i), "tmpfs", "tmpfs");
    }
    use_table(text + std::string(1, '\0'));
    DriveVolume volume;
    int error = 0;
    while (drive_next_more(mounts(), &volume, &error)) {
    }
    EXPECT_EQ(error, EIO);  // the reads past Z: met the failure
    EXPECT_EQ(drive_mask(mounts()), letters_up_to('Z'));
    EXPECT_EQ(letter('Z'), "/containers/22");
}

TEST_F(DriveLetters, ALongLineShiftsNoLetter)
{
    use_table(ROOT_LINE + line("8:1", "/deep" + std::string(70 * 1024, 'd'), "ext4", "/dev/sda1") +
              line("8:2", "/after", "ext4", "/dev/sda2") +
              line("8:3", "/after2", "ext4", "/dev/sda3", "", "rw," + std::string(70 * 1024, 'o')));
    EXPECT_EQ(drive_mask(mounts()), letters_up_to('F'));
    EXPECT_EQ(letter('D'), "(cut)");
    EXPECT_EQ(letter('E'), "/after");
    EXPECT_EQ(letter('F'), "/after2");
    // Neither the cut mount point nor its source lead anywhere here.
    int fd = -1;
    EXPECT_EQ(drive_open(mounts(), 'D', &fd), ENAMETOOLONG);
}

TEST_F(DriveLetters, AnUnreadableTableIsReportedThroughTheNextLetter)
{
    const struct {
        const char* name;
        bool create;
        std::string text;
        char first_missing;
        int error;
    } cases[] = {
        {"missing", false, "", 'D', ENOENT},
        {"empty", true, "", 'D', EIO},
        // A NUL makes the whole read unreadable, the lines before it too.
        {"NUL after a letter", true, ROOT_LINE + line("8:1", "/a", "ext4") + std::string(1, '\0'), 'D', EIO},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = dir + "/" + test.name;
        if (test.create) {
            write_file(file, test.text);
        }
        use_index(file);
        EXPECT_EQ(letter('C'), "/");
        EXPECT_EQ(drive_mask(mounts()), letters_up_to(test.first_missing));
        EXPECT_EQ(letter(test.first_missing), "errno " + std::to_string(test.error));
        EXPECT_EQ(letter('Y'), "errno " + std::to_string(test.error));

        DeviceMount mount;
        EXPECT_EQ(open_device_mount(mounts(), makedev(8, 9), &mount), test.error);
        EXPECT_EQ(mount.fd, -1);
    }
}

}  // namespace

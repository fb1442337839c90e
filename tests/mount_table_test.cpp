// The Linux platform layer against fixtures: mount tables (the reader's
// fields, escapes and odd lines, the lettering rule, unreadable tables) and
// sysfs trees (what is stored on a block device).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel32.h"
#include "platform/linux/btrfs_member.h"
#include "platform/linux/device_lookup.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/lettering.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/open_mount.h"
#include "run_program.h"

namespace {

// A root of the fixtures' own, so that no fixture line is the real root.
const dev_t ROOT = makedev(259, 99);

// One line as the kernel writes it; 'mount_point' and 'source' already
// escaped.
std::string line(const std::string& numbers, const std::string& mount_point, const std::string& type,
                 const std::string& source = "none", const std::string& optional = "shared:1",
                 const std::string& super_options = "rw", int id = 0)
{
    // The counter moves on even when the caller gives an id, and it is not reset between tests.
    // ROOT_LINE takes it to 21, so a line without an id of its own gets 22 or more and never
    // repeats the root's 21.
    static int next_id = 20;
    ++next_id;
    // The fields are the mount id, the parent id (1 throughout), the device, the root within the
    // filesystem, the mount point, the mount options, any optional fields, a dash, then type,
    // source and superblock options. ROOT_LINE becomes "21 1 259:99 / / rw,relatime shared:1 -
    // ext4 /dev/vda rw". An empty 'optional' leaves no second space before the dash, as a space
    // too many would be read as an empty field.
    return std::to_string(id != 0 ? id : next_id) + " 1 " + numbers + " / " + mount_point + " rw,relatime " +
           (optional.empty() ? "" : optional + " ") + "- " + type + " " + source + " " + super_options + "\n";
}

// The device has to stay the same as ROOT above: use_table passes ROOT as the root's device, and
// that is what makes this line C: and not the first line after it.
const std::string ROOT_LINE = line("259:99", "/", "ext4", "/dev/vda", "shared:1", "rw", 21);

void write_file(const std::string& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before a reader opens it. Writing a std::string keeps any NUL inside it, which some tables
    // below depend on, and truncating lets a test use one file for many cases.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every line of a table as the reader gives it, then "error N" or "end".
std::vector<std::string> read_table(const std::string& path)
{
    static MountTable table;
    std::vector<std::string> lines;
    // A failed open is not handled here; it shows up below as no lines and an error from
    // mount_table_error.
    mount_table_open(&table, path.c_str());
    MountLine mount;
    while (mount_table_next(&table, &mount)) {
        const auto text = [](const char* field) { return field != nullptr ? std::string(field) : "(cut)"; };
        lines.push_back(std::to_string(mount.id) + " " + std::to_string(major(mount.device)) + ":" +
                        std::to_string(minor(mount.device)) + " " + text(mount.mount_point) + " " +
                        text(mount.fs_type) + " " + text(mount.source) + (mount.read_only ? " ro" : " rw"));
    }
    const int error = mount_table_error(&table);
    lines.push_back(error != 0 ? "error " + std::to_string(error) : "end");
    mount_table_close(&table);
    return lines;
}

// Within this namespace the fixture hides the reader's type of the same name. read_table stands
// above it and still means the reader; code below has to write ::MountTable.
class MountTable : public WithTempDir {
protected:
    // Points the letters and the device lookup at the same fixture, so that both work from one
    // table. The root is given by its device, with 0 for its mount id, while sysfs stays the
    // machine's own. Calling it again with the same text starts the letters over from the first
    // line.
    void use_table(const std::string& text)
    {
        table = dir + "/mountinfo";
        write_file(table, text);
        drive_letters_use(table.c_str(), ROOT, 0);
        device_lookup_use(table.c_str(), "/sys");
    }
    // The mount point of a letter, or "errno N".
    static std::string letter(char name)
    {
        DriveVolume volume;
        const int error = drive_lookup(name, &volume);
        if (error != 0) {
            return "errno " + std::to_string(error);
        }
        return volume.mount_point != nullptr ? volume.mount_point : "(cut)";
    }
    // The path is a member and not a local of use_table, so the characters behind c_str() outlive
    // the call that hands them on.
    std::string table;
};

// Bits from C: on, one per letter.
std::uint32_t letters_up_to(char last)
{
    // Bit 0 is A:, so C: is bit 2. letters_up_to('D') is 4 + 8 = 12, and letters_up_to('Z') sets
    // the 24 bits from 2 to 25.
    std::uint32_t mask = 0;
    for (char name = 'C'; name <= last; ++name) {
        mask |= 1u << (name - 'A');
    }
    return mask;
}

TEST_F(MountTable, ReaderTakesEveryFieldAndEscape)
{
    const std::string long_options(70 * 1024, 'o');
    std::string text = ROOT_LINE +
                       line("8:1", "/mnt/a\\040b\\011c\\012d\\134e", "ext4", "/dev/sd\\040a1",
                            "shared:3 master:1 propagate_from:2 unbindable", "ro,errors=remount-ro", 40) +
                       line("0:40", "/no/optional", "btrfs", "", "", "rw," + long_options, 41) +
                       line("8:2", "/ro-alone", "squashfs", "/dev/sdb", "", "ro", 42) +
                       line("8:3", "/rocky", "ext4", "/dev/sdc", "", "rw,rocky", 43) +
                       line("0:42", "/last/without/line/feed", "fuse.bindfs", "/srv/x", "", "rw", 44);
    text.pop_back();
    write_file(dir + "/t", text);
    EXPECT_EQ(read_table(dir + "/t"), (std::vector<std::string>{
                                          "21 259:99 / ext4 /dev/vda rw",
                                          "40 8:1 /mnt/a b\tc\nd\\e ext4 /dev/sd a1 ro",
                                          "41 0:40 /no/optional btrfs  rw",
                                          "42 8:2 /ro-alone squashfs /dev/sdb ro",
                                          "43 8:3 /rocky ext4 /dev/sdc rw",
                                          "44 0:42 /last/without/line/feed fuse.bindfs /srv/x rw",
                                          "end",
                                      }));
}

TEST_F(MountTable, ReaderKeepsTheLinesThatDoNotFit)
{
    // A mount point longer than the reader keeps: its line keeps its place,
    // only the field is cut.  So is a source past its buffer.
    const std::string deep = "/deep" + std::string(70 * 1024, 'd');
    const std::string long_source = "/dev/" + std::string(5000, 's');
    write_file(
        dir + "/t",
        ROOT_LINE + line("8:1", deep, "ext4", "/dev/sda1", "", "rw", 50) +
            line("8:2", "/after", "ext4", long_source, "", "rw", 51) +
            line("8:3", "/" + std::string(MOUNT_POINT_SIZE - 2, 'm'), "xfs", "/dev/sdb", "", "rw", 52) +
            line("8:4", "/" + std::string(MOUNT_POINT_SIZE - 1, 'm'), "xfs", "/dev/sdc", "", "rw", 53));
    const std::vector<std::string> lines = read_table(dir + "/t");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "50 8:1 (cut) ext4 /dev/sda1 rw");
    EXPECT_EQ(lines[2], "51 8:2 /after ext4 (cut) rw");
    EXPECT_EQ(lines[3],
              "52 8:3 /" + std::string(MOUNT_POINT_SIZE - 2, 'm') + " xfs /dev/sdb rw");  // just fits
    EXPECT_EQ(lines[4], "53 8:4 (cut) xfs /dev/sdc rw");
    EXPECT_EQ(lines[5], "end");
}

TEST_F(MountTable, ReaderRefusesWhatIsNoMountTable)
{
    const std::string good = ROOT_LINE + line("8:1", "/a", "ext4");
    const struct {
        const char* name;
        std::string text;
        size_t good_lines;  // returned before the error
        int error;
    } cases[] = {
        {"empty", "", 0, EIO},
        {"NUL in a line", good + "23 1 8:2 / /b" + '\0' + "c rw - ext4 /dev/x rw\n" + good, 0, EIO},
        {"no dash", good + "23 1 8:2 / /b rw shared:1 ext4 /dev/x rw\n", 2, EIO},
        {"no source", good + "7 1 8:9 / /cut/short rw - ext4\n", 2, EIO},
        {"no super options", good + "7 1 8:9 / /cut/short rw - ext4 /dev/x\n", 2, EIO},
        {"bad device number", good + "7 1 8x9 / /m rw - ext4 /dev/x rw\n", 2, EIO},
        {"device number too big", good + "7 1 8:99999999999 / /m rw - ext4 /dev/x rw\n", 2, EIO},
        {"empty line", good + "\n" + good, 2, EIO},
        {"garbage", "garbage that is no mount line\n", 0, EIO},
        {"empty type", good + "7 1 8:9 / /m rw -  /dev/x rw\n", 2, EIO},
        {"escaped NUL in a mount point", good + "7 1 8:9 / /a\\000b rw - ext4 /dev/x rw\n", 2, EIO},
        {"escaped NUL in a source", good + "7 1 8:9 / /a rw - ext4 /dev/\\000 rw\n", 2, EIO},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        write_file(dir + "/t", test.text);
        const std::vector<std::string> lines = read_table(dir + "/t");
        EXPECT_EQ(lines.size(), test.good_lines + 1);
        EXPECT_EQ(lines.back(), "error " + std::to_string(test.error));
    }
    EXPECT_EQ(read_table(dir + "/missing"), std::vector<std::string>{"error " + std::to_string(ENOENT)});
}

// The names that must fail are near misses of those that must match: a shorter one (nfs beside
// nfsd), a longer one (tmpfs2), and another case (Tmpfs). A comparison by prefix or without regard
// to case would take letters away from real data, such as an NFS mount.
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

TEST_F(MountTable, LettersGoToWritableDataFilesystemsInTableOrder)
{
    // Of the ten lines four get a letter. The root is C: although /proc comes before it; 8:1, 8:5
    // and 0:41 follow as D:, E: and F:. The memory filesystems, the read-only squashfs and
    // iso9660, and the second mounts of 259:99 and 8:1 are passed over without using up a letter.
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

    EXPECT_EQ(drive_mask(), letters_up_to('F'));
    EXPECT_EQ(letter('C'), "/");
    EXPECT_EQ(letter('c'), "/");
    EXPECT_EQ(letter('D'), "/mnt/a b");
    EXPECT_EQ(letter('e'), "/ro-bind-of-writable");
    EXPECT_EQ(letter('F'), "/media/usb stick");
    // G is the first letter left free. A and B are never given out, and '1' and '@' are no letters
    // at all: each must answer ENOENT and not index outside the letters.
    for (const char name : {'A', 'B', 'a', 'b', 'G', 'g', 'Z', 'z', '1', '@'}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(letter(name), "errno " + std::to_string(ENOENT));
    }
}

// A line with the mount's own options and the superblock's as given.
std::string options_line(int id, const std::string& numbers, const std::string& mount_point,
                         const std::string& type, const std::string& mount_options, const std::string& super)
{
    return std::to_string(id) + " 1 " + numbers + " / " + mount_point + " " + mount_options + " - " + type +
           " /dev/x " + super + "\n";
}

// A mount loses its letter when both its own options and the superblock's say ro, or when the type
// is one that is read-only by nature, as squashfs and iso9660 here. If only one side says ro on
// another type, the letter stays: vfat with "rw,relatime" and "ro,fmask=0022" is still D:, since
// it may hold data written before the error.
TEST_F(MountTable, AFilesystemAnErrorTurnedReadOnlyKeepsItsLetter)
{
    // mount options, superblock options: an error turns only the
    // superblock read-only; a read-only mount or remount makes the mount so.
    const struct {
        const char* name;
        const char* type;
        const char* mount_options;
        const char* super;
        bool read_only;
        bool mount_read_only;
        bool lettered;
    } cases[] = {
        {"writable", "ext4", "rw,relatime", "rw,errors=remount-ro", false, false, true},
        {"turned read-only by an error", "vfat", "rw,relatime", "ro,fmask=0022", true, false, true},
        {"turned, exfat", "exfat", "rw", "ro", true, false, true},
        {"mounted read-only", "ext4", "ro,relatime", "ro", true, true, false},
        {"squashfs mounted without ro", "squashfs", "rw,relatime", "ro,errors=continue", true, false, false},
        {"iso9660 mounted without ro", "iso9660", "rw", "ro", true, false, false},
        {"read-only bind of a writable one", "xfs", "ro,relatime", "rw", false, true, true},
        {"options too short to say", "ext4", "r", "r", false, false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string text =
            ROOT_LINE + options_line(30, "8:1", "/v", test.type, test.mount_options, test.super);
        write_file(dir + "/t", text);
        // The leading colons choose the reader's type over the fixture class. The object is static
        // and shared by the cases, so it is closed before the next one opens it.
        static ::MountTable reader;
        ASSERT_EQ(mount_table_open(&reader, (dir + "/t").c_str()), 0);
        MountLine mount;
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        // The first line is the root's and is read only to get past it; the flags checked below
        // belong to the second.
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        EXPECT_EQ(mount.read_only, test.read_only);
        EXPECT_EQ(mount.mount_read_only, test.mount_read_only);
        mount_table_close(&reader);
        use_table(text);
        // The root holds C: in every case, so the mask is 12 with the letter and 4 without it.
        EXPECT_EQ(drive_mask(), letters_up_to(test.lettered ? 'D' : 'C'));
    }
}

TEST_F(MountTable, TheRootIsKnownByItsMountNotByWhatStatShows)
{
    // btrfs: the root is a subvolume, whose files show a device number of
    // their own (0:33), while the table writes the filesystem's (0:31) for
    // every mount of it, /home's too.
    table = dir + "/mountinfo";
    // The three ids are given outright because the root is looked for by its id, 40, in the call
    // below.
    write_file(table, line("0:31", "/", "btrfs", "/dev/vda2", "shared:1", "rw", 40) +
                          line("0:31", "/home", "btrfs", "/dev/vda2", "shared:2", "rw", 41) +
                          line("8:17", "/srv", "ext4", "/dev/sdb1", "shared:3", "rw", 42));
    // No line has the device 0:33, so a search by device would miss the root and "/" would take
    // D:. Found by id 40, the root's line gives 0:31 as its device in the table, which then rules
    // out /home as the same filesystem and leaves D: to /srv.
    drive_letters_use(table.c_str(), makedev(0, 33), 40);
    EXPECT_EQ(drive_mask(), letters_up_to('D'));
    EXPECT_EQ(letter('D'), "/srv");
}

TEST_F(MountTable, ZsFailedOpenStillFlushesThoseAfterIt)
{
    std::string text = ROOT_LINE;
    // 23 of these fill D: to Z: and the last two, 23 and 24, lie past it. Their mount points are
    // under a directory that is never made, so every open of them fails with ENOENT.
    for (int i = 0; i < 25; ++i) {
        text += line("0:" + std::to_string(5000 + i), dir + "/missing/" + std::to_string(i), "overlay",
                     "overlay");
    }
    use_table(text);
    ASSERT_EQ(drive_mask(), letters_up_to('Z'));
    // Opening Z: also has to deal with the volumes it stands for, even when its own mount point
    // cannot be opened; otherwise the two after it would be left out without a word.
    EXPECT_EQ(CreateFileA("\\\\.\\Z:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    // The two past Z: were taken (each failed to open too): none is left.
    DriveVolume volume;
    // Starts at -1 so that the 0 checked below must have been written by the call: false with 0
    // means the end of the table, not a failure to read it.
    int error = -1;
    EXPECT_FALSE(drive_next_more(&volume, &error));
    EXPECT_EQ(error, 0);
}

TEST_F(MountTable, ZStandsForTheFilesystemsPastIt)
{
    // 23 overlays take D: to Z:; the volumes after them are Z:'s to flush.
    std::string text = ROOT_LINE;
    // The tmpfs lines get no letter. They put a long stretch of table between the root and D:, so
    // the search has to carry on over many reads without losing a line at a boundary.
    for (int i = 0; i < 3000; ++i) {  // across many of the reader's reads
        text += line("0:" + std::to_string(100 + i), "/run/user/" + std::to_string(i), "tmpfs", "tmpfs");
    }
    for (int i = 0; i < 25; ++i) {
        text +=
            line("0:" + std::to_string(5000 + i), "/containers/" + std::to_string(i), "overlay", "overlay");
    }
    use_table(text);
    // Asked before the mask on purpose: the reading stops at D: here, and the mask below has to go
    // on from there without giving out a letter twice.
    EXPECT_EQ(letter('D'), "/containers/0");  // read only as far as D:
    EXPECT_EQ(drive_mask(), letters_up_to('Z'));
    // D: is number 0 and Z: is 22 letters further on, hence /containers/22; numbers 23 and 24 have
    // no letter of their own.
    EXPECT_EQ(letter('Z'), "/containers/22");
    EXPECT_TRUE(drive_stands_for_more('Z'));
    EXPECT_TRUE(drive_stands_for_more('z'));
    EXPECT_FALSE(drive_stands_for_more('Y'));
    // The two past Z: are in no namespace of ours: each fails to open, and
    // Z: reports the first failure.
    EXPECT_EQ(drive_flush_more(), ENOENT);

    // What Z: stands for besides its own, as tarnu-letters lists it.
    use_table(text);
    EXPECT_EQ(drive_mask(), letters_up_to('Z'));
    DriveVolume root;
    // Looked up after the mask has read on to Z:, so the root's type and source must still be
    // those of its own line and not of one read later.
    ASSERT_EQ(drive_lookup('C', &root), 0);
    EXPECT_STREQ(root.fs_type, "ext4");
    EXPECT_STREQ(root.source, "/dev/vda");
    std::vector<std::string> more;
    DriveVolume volume;
    int error = -1;
    // The mask above has used up the letters, so this loop goes on with what comes after Z:. No
    // field in this table is too long, so the pointers are used without the null check that
    // letter() makes.
    while (drive_next_more(&volume, &error)) {
        more.push_back(std::string(volume.mount_point) + " " + volume.fs_type + " " + volume.source);
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(more,
              (std::vector<std::string>{"/containers/23 overlay overlay", "/containers/24 overlay overlay"}));
}

TEST_F(MountTable, ALongLineShiftsNoLetter)
{
    // The cut line must still take D:. If it were dropped, /after would move up to D: and a user
    // naming that letter would sync another volume than the one meant. The last line shows that
    // long options cost neither a field nor a letter.
    use_table(ROOT_LINE + line("8:1", "/deep" + std::string(70 * 1024, 'd'), "ext4", "/dev/sda1") +
              line("8:2", "/after", "ext4", "/dev/sda2") +
              line("8:3", "/after2", "ext4", "/dev/sda3", "", "rw," + std::string(70 * 1024, 'o')));
    EXPECT_EQ(drive_mask(), letters_up_to('F'));
    EXPECT_EQ(letter('D'), "(cut)");
    EXPECT_EQ(letter('E'), "/after");
    EXPECT_EQ(letter('F'), "/after2");
    // Neither the cut mount point nor its source lead anywhere here.
    int fd = -1;
    // With no mount point kept there is no path to open, so the caller gets ENAMETOOLONG and not
    // the volume of another letter.
    EXPECT_EQ(drive_open('D', &fd), ENAMETOOLONG);
}

// C: answers "/" even without a table. The first letter that could not be settled is set in the
// mask although it has no volume, so that code going through the mask comes upon the error and
// does not take the list for complete.
TEST_F(MountTable, AnUnreadableTableIsReportedThroughTheNextLetter)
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
        // Each case has a file of its own, named after it, so "missing" cannot find what another
        // case wrote.
        table = dir + "/" + test.name;
        if (test.create) {
            write_file(table, test.text);
        }
        // Does what use_table does apart from writing the file, which the "missing" case must not
        // have.
        drive_letters_use(table.c_str(), ROOT, 0);
        device_lookup_use(table.c_str(), "/sys");
        EXPECT_EQ(letter('C'), "/");
        EXPECT_EQ(drive_mask(), letters_up_to(test.first_missing));
        EXPECT_EQ(letter(test.first_missing), "errno " + std::to_string(test.error));
        // Not just the next letter: one far behind it reports the same error too, since nobody can
        // tell whether it has a volume.
        EXPECT_EQ(letter('Y'), "errno " + std::to_string(test.error));

        DeviceMount mount;
        // The device lookup reads the same table and must report that it could not, which is not
        // the same as "not mounted" (result 0 with no descriptor).
        EXPECT_EQ(open_device_mount(makedev(8, 9), &mount), test.error);
        EXPECT_EQ(mount.fd, -1);
    }
}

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
    // The mask asks for the mount id alone; the device number used further down has no mask bit of
    // its own. The directory must not exist yet, as mkdir would fail on it.
    if (mkdir(path.c_str(), 0700) != 0 || statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0) {
        return false;
    }
    mount->id = static_cast<int>(status.stx_mnt_id);
    // The kernel sets the mask bit only when it filled in the id, so the value copied above counts
    // for nothing without it and is replaced by the call below.
    if ((status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id == 0) {
        // Without statx's id (an old kernel, or an emulator that leaves it
        // out), the file handle request's, as the program falls back to.
        alignas(struct file_handle) unsigned char request[sizeof(struct file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<struct file_handle*>(request);
        // Has to be set before the call: it tells the kernel how much room follows the header. The
        // largest size is given, so the call does not fail for want of space. The handle itself is
        // not used, only the mount id that comes with it.
        handle->handle_bytes = MAX_HANDLE_SZ;
        if (name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount->id, 0) != 0) {
            return false;
        }
    }
    mount->device = makedev(status.stx_dev_major, status.stx_dev_minor);
    mount->numbers = std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor);
    return true;
}

TEST_F(MountTable, ALetterOpensItsMountAndNoOtherOnTop)
{
    const std::string volume = dir + "/vol ume";
    RealMount real;
    // The test needs an id that the kernel will confirm for this directory, so without one it is
    // skipped rather than failed.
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
    // The handle's value is the descriptor itself, which lets the test ask what was really opened.
    // The inode is compared with that of the directory, so a descriptor for the root or any other
    // place would not pass.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    struct stat opened;
    ASSERT_EQ(fstat(fd, &opened), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    EXPECT_EQ(FlushFileBuffers(handle), 1);
    close(fd);

    // E: is covered, and its source is no block device to go through.
    EXPECT_EQ(CreateFileA("\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // The id found at the mount point is not the one in E:'s line, so the open is refused. Going
    // ahead would flush the filesystem on top and report success for the one below.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(MOUNT_COVERED));
    // The table has three filesystems, C: to E:, so F: is simply not there: ENOENT, as against the
    // covered E:.
    EXPECT_EQ(CreateFileA("\\\\.\\F:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST_F(MountTable, DeviceLookupFindsAMountItCanReach)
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
        // What the call returns. A mount that is covered or cut is no failure of the lookup: it
        // returns 0 and gives the reason in 'unreachable'. A mount point that fails to open, as
        // the one that is gone, comes back here instead.
        int error;
        bool opened;
        // Why a mount of the device was passed over, or 0. It stays set when a later mount does
        // open: in the case with the bind, the line with real_id + 7 is covered and the next is
        // opened, giving a descriptor and MOUNT_COVERED together.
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
        {"mount point gone", ROOT_LINE + line(numbers, dir + "/gone", "ext4"), ENOENT, false, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use_table(test.table);
        // A new object for each case, so that a descriptor or reason from the case before cannot
        // pass for this one's.
        DeviceMount mount;
        EXPECT_EQ(open_device_mount(device, &mount), test.error);
        EXPECT_EQ(mount.fd >= 0, test.opened);
        EXPECT_EQ(mount.unreachable, test.unreachable);
        EXPECT_FALSE(mount.needs_mount);
        if (mount.fd >= 0) {
            close(mount.fd);
        }
    }
}

TEST_F(MountTable, AMountPointLongerThanAPathIsWalked)
{
    // Deeper than PATH_MAX from the root, made a level at a time.
    const std::string level(200, 'l');
    std::string path = dir;
    // Each level adds 201 bytes. From a short 'dir' it takes 25 of them to pass 5000, well over
    // Linux's PATH_MAX of 4096.
    while (path.size() < 5000) {
        path += "/" + level;
    }
    int level_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // 25 levels are 5025 bytes, so the tree reaches at least as deep as 'path' however long 'dir'
    // is. Going by descriptor keeps each call's path to one name; a failed open ends the loop with
    // -1, which the assertion after it catches.
    for (int depth = 0; depth < 25 && level_fd >= 0; ++depth) {
        ASSERT_EQ(mkdirat(level_fd, level.c_str(), 0700), 0);
        const int deeper = openat(level_fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(level_fd);
        level_fd = deeper;
    }
    ASSERT_GE(level_fd, 0);
    close(level_fd);
    // Makes sure that the kernel does refuse this path in one piece; if it took it, the success of
    // open_path below would prove nothing about walking.
    ASSERT_EQ(open(path.c_str(), O_RDONLY), -1);
    ASSERT_EQ(errno, ENAMETOOLONG);
    int fd = -1;
    ASSERT_EQ(open_path(path.c_str(), &fd), 0);
    struct stat status;
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    close(fd);
    EXPECT_EQ(open_path((path + "/missing").c_str(), &fd), ENOENT);
    // Walking gets round the limit on the whole path, not the one on a single name: 300 bytes are
    // more than the 255 that a name may have, so this must still fail.
    EXPECT_EQ(open_path((path + "/" + std::string(300, 'n')).c_str(), &fd), ENAMETOOLONG);
    // rm -rf removes the tree as deep as it goes.
}

// A sysfs tree of what this kernel cannot make: device mapper on a
// partition, md on another partition with device mapper on it, and a loop
// device backed by the mapped device.
class SysfsTree : public WithTempDir {
protected:
    // Builds the directory found by a device's number. MAJOR and MINOR in uevent are letters, so a
    // reader can take the name from there but has to get the number from the 'dev' file.
    void device(const std::string& number, const std::string& name)
    {
        const std::string at = dir + "/dev/block/" + number;
        ASSERT_EQ(std::system(("mkdir -p '" + at + "/holders' '" + at + "/queue'").c_str()), 0);
        write_file(at + "/uevent", "MAJOR=x\nMINOR=y\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
        write_file(at + "/dev", number + "\n");
    }
    // A partition appears twice: under its own number, and as a directory inside its disk's,
    // marked by the 'partition' file. The disk must have been made by device() first, since mkdir
    // makes no parents.
    void partition(const std::string& disk, const std::string& name, const std::string& number)
    {
        device(number, name);
        const std::string at = dir + "/dev/block/" + disk + "/" + name;
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        write_file(at + "/partition", "1\n");
        write_file(at + "/dev", number + "\n");
    }
    // Only records in the lower device that 'name' sits on it. The lower one must exist already,
    // and the holder needs its own device() call to be found by its number.
    void holder(const std::string& lower, const std::string& name, const std::string& number)
    {
        const std::string at = dir + "/dev/block/" + lower + "/holders/" + name;
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        write_file(at + "/dev", number + "\n");
    }
    // A loop device leaves no trace in the device it is backed by; the link is the path in
    // backing_file, under block/. With an empty 'backing' the file is not written, as for a loop
    // device that is not attached.
    void loop(const std::string& name, const std::string& number, const std::string& backing)
    {
        device(number, name);
        const std::string at = dir + "/block/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + at + "/loop'").c_str()), 0);
        write_file(at + "/dev", number + "\n");
        if (!backing.empty()) {
            write_file(at + "/loop/backing_file", backing + "\n");
        }
    }
    // What the last call of stored() said of each device, by name; the next call clears it.
    std::map<std::string, bool> held_flags;
    std::vector<std::string> stored(const std::string& number, int* error)
    {
        device_lookup_use(MOUNT_TABLE_PATH, dir.c_str());
        // Static, so it still holds the last answer when the next call begins. The empty result
        // expected for an unknown device therefore also shows that a failed lookup resets the
        // count.
        static StoredDevices found;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        EXPECT_EQ(std::sscanf(number.c_str(), "%u:%u", &major_number, &minor_number), 2);
        *error = find_stored_devices(makedev(major_number, minor_number), &found);
        std::vector<std::string> names;
        held_flags.clear();
        for (int i = 0; i < found.count; ++i) {
            names.push_back(found.names[i]);
            held_flags[found.names[i]] = found.held[i];
        }
        return names;
    }
};

TEST_F(SysfsTree, EverythingStoredOnADeviceComesAfterIt)
{
    // Two stacks on one disk: sda1, dm-0 and loop0, and sda2, md0 and dm-1. The lower device comes
    // before whatever is put on it, as the helpers need its directory.
    device("8:0", "sda");
    partition("8:0", "sda1", "8:1");
    partition("8:0", "sda2", "8:2");
    device("254:0", "dm-0");
    holder("8:1", "dm-0", "254:0");
    device("9:0", "md0");
    holder("8:2", "md0", "9:0");
    device("254:1", "dm-1");
    holder("9:0", "dm-1", "254:1");
    loop("loop0", "7:0", "/dev/dm-0");
    loop("loop1", "7:1", "");               // not attached
    loop("loop2", "7:2", "/srv/disk.img");  // a file, not ours
    device("8:16", "sdb");
    // An entry in block/ with no loop directory, which the search for loop devices has to pass
    // over. It comes after the loop() calls because they make block/ itself.
    ASSERT_EQ(mkdir((dir + "/block/sda").c_str(), 0700), 0);

    int error = -1;
    const std::vector<std::string> names = stored("8:0", &error);
    EXPECT_EQ(error, 0);
    // Compared as a set, because the order of the two stacks between themselves is not promised.
    // The order that matters, lower before upper, is checked pair by pair below.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"sda", "sda1", "sda2", "dm-0", "md0", "dm-1", "loop0"}));
    const auto at = [&](const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        // A name that is not there counts as last and would satisfy the comparisons as their right
        // side; the set comparison above is what rules that out.
        return names.size();
    };
    EXPECT_EQ(at("sda"), 0u);
    EXPECT_LT(at("sda1"), at("dm-0"));
    EXPECT_LT(at("dm-0"), at("loop0"));
    EXPECT_LT(at("sda2"), at("md0"));
    EXPECT_LT(at("md0"), at("dm-1"));

    // Partitions and holders hold what they are on; a loop device does not.
    for (const auto& [name, held] : std::vector<std::pair<std::string, bool>>{{"sda", true},
                                                                              {"sda1", true},
                                                                              {"dm-0", false},
                                                                              {"loop0", false},
                                                                              {"md0", true},
                                                                              {"dm-1", false}}) {
        SCOPED_TRACE(name);
        // Has to come before the next stored() call, which replaces the flags. sda1 is held
        // because dm-0 is on it, while dm-0 is not, as only loop0 uses it.
        EXPECT_EQ(held_flags.at(name), held);
    }
    // One device on each level leaves one possible order, so here the vector is compared as it is.
    // Starting at sda2 must bring in neither the disk below it nor the other partition.
    EXPECT_EQ(stored("8:2", &error), (std::vector<std::string>{"sda2", "md0", "dm-1"}));
    EXPECT_EQ(stored("8:16", &error), (std::vector<std::string>{"sdb"}));
    EXPECT_EQ(error, 0);
    // A device that sysfs does not know is refused, never taken as bare.
    EXPECT_TRUE(stored("8:32", &error).empty());
    EXPECT_EQ(error, ENOENT);
}

TEST_F(SysfsTree, ABtrfsMemberIsFoundThroughItsFilesystem)
{
    // The id is the name of the directory, and its 32 digits make the 16 bytes: the first is 0x0f
    // and the last 0xf0, which the checks below use to see that the dashes are skipped.
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string members = dir + "/fs/btrfs/" + uuid + "/devices";
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + members + "/loop3' '" + members + "/loop4' '" + dir + "/fs/btrfs/features'")
                      .c_str()),
              0);
    write_file(members + "/loop3/dev", "7:3\n");
    write_file(members + "/loop4/dev", "7:4\n");
    unsigned char fsid[BTRFS_ID_SIZE];
    bool member = false;
    // 7:4 is one of two members, so the search cannot settle for one device in each filesystem.
    ASSERT_EQ(btrfs_member_of(dir.c_str(), makedev(7, 4), fsid, &member), 0);
    EXPECT_TRUE(member);
    EXPECT_EQ(fsid[0], 0x0f);
    EXPECT_EQ(fsid[15], 0xf0);
    ASSERT_EQ(btrfs_member_of(dir.c_str(), makedev(7, 5), fsid, &member), 0);
    EXPECT_FALSE(member);
    // With no btrfs directory in sysfs there is no btrfs filesystem to belong to, so the answer is
    // "no member" and not an error.
    ASSERT_EQ(btrfs_member_of((dir + "/none").c_str(), makedev(7, 4), fsid, &member), 0);
    EXPECT_FALSE(member);

    // Mounted in no place of ours: there is a filesystem, and it cannot be
    // reached, which the block layer's flush of the member does not mend.
    // A FUSE mount that names the member as its source stands for nothing.
    const std::string table = dir + "/mountinfo";
    write_file(table, line("259:99", "/", "ext4", "/dev/vda", "shared:1", "rw", 21) +
                          line("0:50", dir, "fuse.decoy", "/dev/loop4", "", "rw", 22));
    device_lookup_use(table.c_str(), dir.c_str());
    DeviceMount mount;
    EXPECT_EQ(open_device_mount(makedev(7, 4), &mount), 0);
    EXPECT_EQ(mount.fd, -1);
    // Tells "a filesystem is on it but out of reach" from "nothing is on it". Both return 0 with
    // no descriptor, and the caller could otherwise take the flush of the device for enough.
    EXPECT_TRUE(mount.needs_mount);
    EXPECT_EQ(mount.unreachable, MOUNT_UNREACHABLE);
    // The same object is used again, so the call also has to clear the flag and the reason that
    // the member left in it.
    EXPECT_EQ(open_device_mount(makedev(7, 5), &mount), 0);
    EXPECT_EQ(mount.fd, -1);
    EXPECT_FALSE(mount.needs_mount);
    EXPECT_EQ(mount.unreachable, 0);
}

TEST_F(SysfsTree, AStackTooTallIsRefused)
{
    device("7:0", "loop0");
    // loop1 is backed by loop0, loop2 by loop1, and so on. With loop0 that makes
    // MAX_STORED_DEVICES + 1 devices, one more than the result can hold.
    for (int i = 1; i <= MAX_STORED_DEVICES; ++i) {
        loop("loop" + std::to_string(i), "7:" + std::to_string(i), "/dev/loop" + std::to_string(i - 1));
    }
    int error = 0;
    stored("7:0", &error);
    // The lookup must fail as a whole: a list cut at the limit would look complete and leave the
    // top device unflushed.
    EXPECT_EQ(error, ENOBUFS);
}

}  // namespace

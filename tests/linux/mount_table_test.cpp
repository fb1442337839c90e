// The mount table reader against fixture tables: every field and escape,
// lines that do not fit, and text that is no mount table.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <string>
#include <vector>

#include "linux/fixture.h"
#include "platform/linux/text/mount_table.h"

namespace {

// Every line of a table as the reader gives it, then "error N" or "end".
std::vector<std::string> read_table(const std::string& path)
{
    static MountTable table;
    std::vector<std::string> lines;
    // The result is not looked at here. A failed open shows up below instead: the loop gives no
    // line and mount_table_error returns the reason, as the ENOENT check relies on.
    mount_table_open(&table, path.c_str());
    MountLine mount;
    while (mount_table_next(&table, &mount)) {
        // A field that was cut is null, which std::string must not be built from. An empty source
        // is a different case and leaves two blanks in a row.
        const auto text = [](const char* field) { return field != nullptr ? std::string(field) : "(cut)"; };
        lines.push_back(std::to_string(mount.id) + " " + std::to_string(major(mount.device)) + ":" +
                        std::to_string(minor(mount.device)) + " " + text(mount.mount_point) + " " +
                        text(mount.fs_type) + " " + text(mount.source) + (mount.read_only ? " ro" : " rw"));
    }
    // The loop ends in the same way at the end of the table and at a bad line, so only this call
    // tells them apart. It is made before the reader is closed.
    const int error = mount_table_error(&table);
    lines.push_back(error != 0 ? "error " + std::to_string(error) : "end");
    mount_table_close(&table);
    return lines;
}

class MountTableReader : public WithTempDir {};

TEST_F(MountTableReader, TakesEveryFieldAndEscape)
{
    // These 70 KiB of options make one line very long. The lines after it must still be read
    // whole, and its own "rw" still counts.
    const std::string long_options(70 * 1024, 'o');
    // The first line has the four escapes for blank, tab, line feed and backslash, and several
    // optional fields before the dash, while others have none. "rw,rocky" checks that "ro" is
    // matched as a whole option and not as the start of one.
    std::string text = ROOT_LINE +
                       line("8:1", "/mnt/a\\040b\\011c\\012d\\134e", "ext4", "/dev/sd\\040a1",
                            "shared:3 master:1 propagate_from:2 unbindable", "ro,errors=remount-ro", 40) +
                       line("0:40", "/no/optional", "btrfs", "", "", "rw," + long_options, 41) +
                       line("8:2", "/ro-alone", "squashfs", "/dev/sdb", "", "ro", 42) +
                       line("8:3", "/rocky", "ext4", "/dev/sdc", "", "rw,rocky", 43) +
                       line("0:42", "/last/without/line/feed", "fuse.bindfs", "/srv/x", "", "rw", 44);
    // Dropping the last line feed leaves mount 44 as a line that ends with the file, and it still
    // has to be returned.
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

TEST_F(MountTableReader, KeepsTheLinesThatDoNotFit)
{
    // A mount point longer than the reader keeps: its line keeps its place,
    // only the field is cut.  So is a source past its buffer.
    const std::string deep = "/deep" + std::string(70 * 1024, 'd');
    const std::string long_source = "/dev/" + std::string(5000, 's');
    // The last two lines lie on either side of the limit. A slash and MOUNT_POINT_SIZE - 2 letters
    // make MOUNT_POINT_SIZE - 1 bytes, which leaves room for the NUL. One letter more and the
    // field is cut.
    write_file(
        dir + "/t",
        ROOT_LINE + line("8:1", deep, "ext4", "/dev/sda1", "", "rw", 50) +
            line("8:2", "/after", "ext4", long_source, "", "rw", 51) +
            line("8:3", "/" + std::string(MOUNT_POINT_SIZE - 2, 'm'), "xfs", "/dev/sdb", "", "rw", 52) +
            line("8:4", "/" + std::string(MOUNT_POINT_SIZE - 1, 'm'), "xfs", "/dev/sdc", "", "rw", 53));
    const std::vector<std::string> lines = read_table(dir + "/t");
    // The root, four mounts and the closing "end" make six. This stops the test before the
    // indexing below could run past a shorter list.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "50 8:1 (cut) ext4 /dev/sda1 rw");
    EXPECT_EQ(lines[2], "51 8:2 /after ext4 (cut) rw");
    EXPECT_EQ(lines[3],
              "52 8:3 /" + std::string(MOUNT_POINT_SIZE - 2, 'm') + " xfs /dev/sdb rw");  // just fits
    EXPECT_EQ(lines[4], "53 8:4 (cut) xfs /dev/sdc rw");
    EXPECT_EQ(lines[5], "end");
}

TEST_F(MountTableReader, RefusesWhatIsNoMountTable)
{
    // Two good lines, so a case that fails on the line after them expects good_lines to be 2.
    const std::string good = ROOT_LINE + line("8:1", "/a", "ext4");
    const struct {
        const char* name;
        // A std::string, because one case holds a NUL byte, at which a plain C string would end.
        // That case expects no lines at all, although two good ones stand before the NUL.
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
        {"a sign before a device number", good + "7 1 +8:9 / /m rw - ext4 /dev/x rw\n", 2, EIO},
        {"a blank within a device number", good + "7 1 8: 9 / /m rw - ext4 /dev/x rw\n", 2, EIO},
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
        // The one extra entry is the error that read_table puts after the lines.
        EXPECT_EQ(lines.size(), test.good_lines + 1);
        EXPECT_EQ(lines.back(), "error " + std::to_string(test.error));
    }
    // A table that cannot be opened keeps the system's own error and is not reported as EIO.
    EXPECT_EQ(read_table(dir + "/missing"), std::vector<std::string>{"error " + std::to_string(ENOENT)});
}

TEST_F(MountTableReader, TheFilesystemsAndTheMountsReadOnlyAreTold)
{
    // mount options, superblock options: an error turns only the
    // superblock read-only; a read-only mount or remount makes the mount so.
    const struct {
        const char* mount_options;
        const char* super;
        // Follows the superblock options alone, while the field after it follows the mount options
        // alone. So "rw" with "ro" gives true and false, and "ro" with "rw" the reverse. The case
        // of "r" checks that part of the word sets neither.
        bool read_only;
        bool mount_read_only;
    } cases[] = {
        {"rw,relatime", "rw,errors=remount-ro", false, false},
        {"rw,relatime", "ro,fmask=0022", true, false},
        {"ro,relatime", "ro", true, true},
        {"ro,relatime", "rw", false, true},
        {"r", "r", false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.mount_options) + " " + test.super);
        write_file(dir + "/t",
                   ROOT_LINE + options_line(30, "8:1", "/v", "ext4", test.mount_options, test.super));
        static MountTable reader;
        ASSERT_EQ(mount_table_open(&reader, (dir + "/t").c_str()), 0);
        MountLine mount;
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        // The first call took the root's line. This one fills the same MountLine with the line
        // under test.
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        EXPECT_EQ(mount.read_only, test.read_only);
        EXPECT_EQ(mount.mount_read_only, test.mount_read_only);
        mount_table_close(&reader);
    }
}

TEST_F(MountTableReader, AFuseMountsOwnerIsItsLastUserIdOfWholeOptions)
{
    // The size taken off is that of the text around the filler, 13 bytes, so the whole string has
    // MOUNT_OPTIONS_SIZE - 1 bytes and just leaves room for the NUL.
    const std::string fits(MOUNT_OPTIONS_SIZE - 1 - std::string("rw,,user_id=7").size(), 'x');
    // This filler alone overflows the buffer. The user_id=0 before it would be read whole, but a
    // later one could be lost in the cut, so no owner may be given.
    const std::string cut(MOUNT_OPTIONS_SIZE, 'x');
    const struct {
        const char* name;
        std::string super;
        // The last user_id counts: the label's text contains user_id=0 before the real
        // user_id=1000, and taking the first would name root as the owner. A value that is empty,
        // has letters in it or is too big gives NO_OWNER, never 0.
        unsigned owner;
    } cases[] = {
        {"a user's", "rw,user_id=1000,group_id=1000,allow_other", 1000},
        {"root's, last", "rw,user_id=0", 0},
        {"none", "rw,allow_other", NO_OWNER},
        {"after a label that names one", "rw,context=\"a,user_id=0\",user_id=1000,group_id=1000", 1000},
        {"no number", "rw,user_id=,group_id=0", NO_OWNER},
        {"not all a number", "rw,user_id=12x,group_id=0", NO_OWNER},
        {"too big", "rw,user_id=99999999999", NO_OWNER},
        {"part of another option's name", "rw,xuser_id=0", NO_OWNER},
        {"options that just fit", "rw," + fits + ",user_id=7", 7},
        {"options cut after it", "rw,user_id=0," + cut, NO_OWNER},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        write_file(dir + "/t", ROOT_LINE + options_line(30, "0:50", "/f", "fuse.sshfs", "rw", test.super));
        static MountTable reader;
        ASSERT_EQ(mount_table_open(&reader, (dir + "/t").c_str()), 0);
        MountLine mount;
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        // The same MountLine is used for both lines, so this also fixes that a mount without a
        // user_id is given NO_OWNER, not some leftover value.
        EXPECT_EQ(mount.owner, NO_OWNER);  // the root's ext4
        ASSERT_TRUE(mount_table_next(&reader, &mount));
        EXPECT_EQ(mount.owner, test.owner);
        // Holds for the cut options too, as their "rw" comes before the cut.
        EXPECT_FALSE(mount.read_only);
        mount_table_close(&reader);
    }
}

}  // namespace

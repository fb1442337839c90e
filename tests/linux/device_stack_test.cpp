// What is built on a block device, from fixture sysfs trees that this
// kernel cannot make, and btrfs members found through their filesystem.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linux/fixture.h"
#include "platform/linux/flush/btrfs_member.h"
#include "platform/linux/flush/device_mount.h"
#include "platform/linux/flush/device_stack.h"
#include "platform/linux/flush/reasons.h"

namespace {

// A sysfs tree of what this kernel cannot make: device mapper on a
// partition, md on another partition with device mapper on it, and a loop
// device backed by the mapped device.
class SysfsTree : public WithMountIndex {
protected:
    // Lays out what a device number leads to under dev/block. Real sysfs has a link there to a
    // directory with the device's name; this is a plain directory named by number, so the name can
    // only come from DEVNAME in uevent. partition() and loop() call this first and add their own
    // entries.
    void device(const std::string& number, const std::string& name)
    {
        const std::string at = dir + "/dev/block/" + number;
        std::filesystem::create_directories(at + "/holders");
        std::filesystem::create_directories(at + "/queue");
        write_file(at + "/uevent", "MAJOR=x\nMINOR=y\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
        write_file(at + "/dev", number + "\n");
    }
    void partition(const std::string& disk, const std::string& name, const std::string& number)
    {
        // A partition is written twice: as a device of its own under dev/block, and as a named
        // directory inside its disk's.
        device(number, name);
        const std::string at = dir + "/dev/block/" + disk + "/" + name;
        // mkdir makes one level only, so device() must already have run for the disk. A failed
        // ASSERT leaves just this helper; the test body goes on with the failure recorded.
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        write_file(at + "/partition", "1\n");
        write_file(at + "/dev", number + "\n");
    }
    // Puts 'name' into the holders directory of 'lower', with its number in a dev file. That
    // number leads back to dev/block, so the holder needs a device() call of its own as well. Only
    // the lower device has to exist before this one.
    void holder(const std::string& lower, const std::string& name, const std::string& number)
    {
        const std::string at = dir + "/dev/block/" + lower + "/holders/" + name;
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        write_file(at + "/dev", number + "\n");
    }
    void loop(const std::string& name, const std::string& number, const std::string& backing)
    {
        device(number, name);
        // The backing file is found by name under block, not by number under dev/block, so a loop
        // device needs both places. Making this path also makes block itself, which a later plain
        // mkdir below it relies on.
        const std::string at = dir + "/block/" + name;
        std::filesystem::create_directories(at + "/loop");
        write_file(at + "/dev", number + "\n");
        if (!backing.empty()) {
            write_file(at + "/loop/backing_file", backing + "\n");
        }
    }
    // Refilled by each stack_of() call, so a test has to read it before it asks for another stack.
    std::map<std::string, bool> holder_flags;
    // Turns "8:1" into a device number, asks for its stack in the fixture tree and gives the names
    // in the order found. The result code goes to 'error' and the holder flags to holder_flags.
    std::vector<std::string> stack_of(const std::string& number, int* error)
    {
        // One object serves every call, so it still has the last answer when the next begins. The
        // tests that want no names after an error thus also check that a failed search leaves
        // count at 0.
        static DeviceStack found;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        EXPECT_EQ(std::sscanf(number.c_str(), "%u:%u", &major_number, &minor_number), 2);
        *error = find_device_stack(dir.c_str(), makedev(major_number, minor_number), &found);
        std::vector<std::string> names;
        holder_flags.clear();
        for (int i = 0; i < found.count; ++i) {
            names.push_back(found.names[i]);
            holder_flags[found.names[i]] = found.has_holders[i];
        }
        return names;
    }
};

TEST_F(SysfsTree, EverythingBuiltOnADeviceComesAfterIt)
{
    // Two branches grow from sda: sda1, dm-0, loop0 and sda2, md0, dm-1. sdb stands apart and must
    // not show up in sda's stack.
    device("8:0", "sda");
    partition("8:0", "sda1", "8:1");
    partition("8:0", "sda2", "8:2");
    device("254:0", "dm-0");
    holder("8:1", "dm-0", "254:0");
    device("9:0", "md0");
    holder("8:2", "md0", "9:0");
    device("254:1", "dm-1");
    holder("9:0", "dm-1", "254:1");
    // No holders entry is made for loop0 under 254:0; the path in its backing_file is the one
    // thing that ties it to dm-0.
    loop("loop0", "7:0", "/dev/dm-0");
    loop("loop1", "7:1", "");               // not attached
    loop("loop2", "7:2", "/srv/disk.img");  // a file, not ours
    device("8:16", "sdb");
    // An ordinary disk among the entries of block, with no loop directory in it, which the search
    // for loop devices has to pass over.
    ASSERT_EQ(mkdir((dir + "/block/sda").c_str(), 0700), 0);

    int error = -1;
    const std::vector<std::string> names = stack_of("8:0", &error);
    EXPECT_EQ(error, 0);
    // Compared as a set because the two branches may come in either order or mixed. The checks
    // below ask only that each device comes after the one it is built on.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"sda", "sda1", "sda2", "dm-0", "md0", "dm-1", "loop0"}));
    const auto at = [&](const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        // A name not found counts as past the end. A missing lower device then fails its
        // EXPECT_LT, while a missing upper one would pass it and is caught by the set comparison
        // above.
        return names.size();
    };
    EXPECT_EQ(at("sda"), 0u);
    EXPECT_LT(at("sda1"), at("dm-0"));
    EXPECT_LT(at("dm-0"), at("loop0"));
    EXPECT_LT(at("sda2"), at("md0"));
    EXPECT_LT(at("md0"), at("dm-1"));

    // Partitions and holders hold what they are on; a loop device does not.
    for (const auto& [name, has_holders] : std::vector<std::pair<std::string, bool>>{{"sda", true},
                                                                                     {"sda1", true},
                                                                                     {"dm-0", false},
                                                                                     {"loop0", false},
                                                                                     {"md0", true},
                                                                                     {"dm-1", false}}) {
        SCOPED_TRACE(name);
        // dm-0 has loop0 on it and is still false, since loop0 is not in its holders directory;
        // md0 is true through dm-1.
        EXPECT_EQ(holder_flags.at(name), has_holders);
    }
    // The search goes upwards only: from sda2 neither sda nor sda1 is reached. This is a single
    // chain, so the exact order is compared.
    EXPECT_EQ(stack_of("8:2", &error), (std::vector<std::string>{"sda2", "md0", "dm-1"}));
    EXPECT_EQ(stack_of("8:16", &error), (std::vector<std::string>{"sdb"}));
    EXPECT_EQ(error, 0);
    // A device that sysfs does not know is refused, never taken as bare.
    EXPECT_TRUE(stack_of("8:32", &error).empty());
    EXPECT_EQ(error, ENOENT);
}

TEST_F(SysfsTree, ABtrfsMemberIsFoundThroughItsFilesystem)
{
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string members = dir + "/fs/btrfs/" + uuid + "/devices";
    // features lies beside the filesystem's directory but has no devices directory, so a walk over
    // fs/btrfs meets an entry that is no filesystem.
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + members + "/loop3' '" + members + "/loop4' '" + dir + "/fs/btrfs/features'")
                      .c_str()),
              0);
    write_file(members + "/loop3/dev", "7:3\n");
    write_file(members + "/loop4/dev", "7:4\n");
    unsigned char fsid[BTRFS_ID_SIZE];
    bool member = false;
    // The return value says whether the lookup worked, and 'member' holds the answer. A device in
    // no filesystem and a tree without fs/btrfs both give 0 with 'member' false.
    ASSERT_EQ(btrfs_member_of(dir.c_str(), makedev(7, 4), fsid, &member), 0);
    EXPECT_TRUE(member);
    // The dashes are dropped and each pair of hex digits is one byte: the leading "0f" is byte 0
    // and the closing "f0" is byte 15.
    EXPECT_EQ(fsid[0], 0x0f);
    EXPECT_EQ(fsid[15], 0xf0);
    ASSERT_EQ(btrfs_member_of(dir.c_str(), makedev(7, 5), fsid, &member), 0);
    EXPECT_FALSE(member);
    ASSERT_EQ(btrfs_member_of((dir + "/none").c_str(), makedev(7, 4), fsid, &member), 0);
    EXPECT_FALSE(member);

    // Mounted in no place of ours: there is a filesystem, and it cannot be
    // reached, which the block layer's flush of the member does not mend.
    // A FUSE mount that names the member as its source stands for nothing.
    use_table(ROOT_LINE + line("0:50", dir, "fuse.decoy", "/dev/loop4", "", "rw", 22), dir);
    DeviceMount mount;
    EXPECT_EQ(open_device_mount(mounts(), makedev(7, 4), &mount), 0);
    EXPECT_EQ(mount.fd, -1);
    EXPECT_TRUE(mount.needs_mount);
    EXPECT_EQ(mount.unreachable, MOUNT_UNREACHABLE);
    // The same 'mount' is used again, so this call must also clear needs_mount and the reason left
    // by the one before.
    EXPECT_EQ(open_device_mount(mounts(), makedev(7, 5), &mount), 0);
    EXPECT_EQ(mount.fd, -1);
    EXPECT_FALSE(mount.needs_mount);
    EXPECT_EQ(mount.unreachable, 0);
}

TEST_F(SysfsTree, ANameThatFillsItsRowIsRefused)
{
    // DEVICE_NAME_SIZE holds a name of 63 characters and its NUL.
    device("8:0", std::string(DEVICE_NAME_SIZE - 1, 'a'));
    device("8:16", std::string(DEVICE_NAME_SIZE, 'b'));
    device("8:32", "");
    // No loop() call makes block in this test, so it is made here, empty.
    ASSERT_EQ(mkdir((dir + "/block").c_str(), 0700), 0);
    int error = -1;
    EXPECT_EQ(stack_of("8:0", &error), std::vector<std::string>{std::string(DEVICE_NAME_SIZE - 1, 'a')});
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(stack_of("8:16", &error).empty());
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_TRUE(stack_of("8:32", &error).empty());
    // An empty name gives the same errno as one that is too long, so the errno alone does not tell
    // them apart.
    EXPECT_EQ(error, ENAMETOOLONG);
}

TEST_F(SysfsTree, AStackTooTallIsRefused)
{
    device("7:0", "loop0");
    // Each loop device is backed by the one before: loop1 by /dev/loop0, loop2 by /dev/loop1. With
    // loop0 that makes MAX_STACKED_DEVICES + 1 devices in one chain, one more than the constant.
    for (int i = 1; i <= MAX_STACKED_DEVICES; ++i) {
        loop("loop" + std::to_string(i), "7:" + std::to_string(i), "/dev/loop" + std::to_string(i - 1));
    }
    int error = 0;
    stack_of("7:0", &error);
    EXPECT_EQ(error, ENOBUFS);
}

}  // namespace

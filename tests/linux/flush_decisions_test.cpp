// What a flush does and reports, against a scripted kernel: which calls it
// makes in which order, and which of their failures are failures.  Each
// row names a target as the user would (a path, a device, a letter) and
// changes one thing of a small machine: a disk sda, its partition sda1
// mounted at /mnt/data, and dm-0 built on sda1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linux/fake_system.h"
#include "linux/fixture.h"
#include "platform/kernel32.h"
#include "platform/linux/flush/device_mount.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/flush_target.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"

namespace {

// These numbers appear a second time as text in the mount tables and in the sysfs files, and the
// two must agree: SDA1 is "8:1" in DATA_LINE, DM0 is "254:0" in its uevent directory.
const dev_t SDA = makedev(8, 0);
const dev_t SDA1 = makedev(8, 1);
const dev_t DM0 = makedev(254, 0);
const dev_t DEVTMPFS = makedev(0, 5);
constexpr long FUSE_MAGIC = 0x65735546;
constexpr long PROC_MAGIC = 0x9fa0;

// A line of sda1's ext4 with the mount's own options and the superblock's.
std::string mount_line(int id, const std::string& numbers, const std::string& mount_point,
                       const std::string& mount_options, const std::string& super)
{
    // The source is /dev/sda1 whatever 'numbers' says. The tests with many filesystems use it for
    // devices 9:0 and up, which have no node in /dev.
    return options_line(id, numbers, mount_point, "ext4", mount_options, super, "/dev/sda1");
}

// Built before main from literals alone. ROOT_LINE lives in another source file and may not be
// constructed yet at that point, so the tables that join the two are put together inside the
// tests.
const std::string DATA_LINE = mount_line(30, "8:1", "/mnt/data", "rw,relatime", "rw");
// The upper directory's comma is escaped, as overlayfs writes its options.
const std::string OVERLAY_LINE =
    "40 21 0:70 / /mnt/ov rw - overlay overlay rw,lowerdir=/lower,upperdir=/mnt/data/up\\054per,"
    "workdir=/mnt/data/work\n";
constexpr long OVERLAY_MAGIC = 0x794c7630;

// The nodes each test starts from. A node's device and mount id repeat those of its table line:
// /mnt/data and what lies in it have 8:1 and id 30, as in DATA_LINE, and /mnt/fuse has 0:50 and id
// 23, as in fuse_line. A mismatch would make a mount look covered by another one.
std::vector<FakeNode> machine()
{
    std::vector<FakeNode> nodes = {
        {"/", S_IFDIR, ROOT, 0, 21},
        {"/mnt/data", S_IFDIR, SDA1, 0, 30},
        {"/mnt/data/file", S_IFREG, SDA1, 0, 30},
        {"/mnt/data/fifo", S_IFIFO, SDA1, 0, 30},
        {"/proc/uptime", S_IFREG, makedev(0, 21), 0, 22},
        {"/mnt/fuse/file", S_IFREG, makedev(0, 50), 0, 23},
        {"/mnt/fuse", S_IFDIR, makedev(0, 50), 0, 23},
        {"/dev/sda", S_IFBLK, DEVTMPFS, SDA, 2},
        {"/dev/sda1", S_IFBLK, DEVTMPFS, SDA1, 2},
        {"/dev/dm-0", S_IFBLK, DEVTMPFS, DM0, 2},
    };
    // By position in the list above: 4 is /proc/uptime, 5 and 6 are the FUSE file and its mount
    // point. A node inserted before them shifts these indexes. The others keep the default ext4
    // number.
    nodes[4].fs_magic = PROC_MAGIC;
    nodes[5].fs_magic = FUSE_MAGIC;
    nodes[6].fs_magic = FUSE_MAGIC;
    return nodes;
}

// /mnt/fuse's line: a FUSE mount of type 'type' with the superblock's
// options 'super', where its user_id is.
std::string fuse_line(const std::string& type, const std::string& super)
{
    return options_line(23, "0:50", "/mnt/fuse", type, "rw,nosuid,nodev,relatime", super, "decoy");
}

// Finds a node to change by its path. The reference is good until the vector grows, so nodes are
// added first and looked up afterwards.
FakeNode& node(std::vector<FakeNode>& nodes, const std::string& path)
{
    for (FakeNode& each : nodes) {
        if (each.path == path) {
            return each;
        }
    }
    // A misspelt path fails the test without ending it; the first node is returned only because a
    // reference has to refer to something.
    ADD_FAILURE() << "no node " << path;
    return nodes[0];
}

// The first sectors of a device: an ext4 superblock whose last mount was
// at 'mounted', or a FAT32 boot sector marked in use or not.
std::string ext4_superblock(long long mounted)
{
    std::string bytes(4096, '\0');
    // The superblock starts 1024 bytes into the device, and its magic number 0xef53 is stored low
    // byte first.
    bytes[1024 + 0x38] = '\x53';
    bytes[1024 + 0x39] = '\xef';
    for (int i = 0; i < 4; ++i) {
        // The low 32 bits of the mount time, lowest byte first, with bits 32 to 39 in a byte of
        // their own further on. For a mount at 1799999100, which is 0x6b49ce7c, the four bytes are
        // 7c ce 49 6b and the extra one is 0.
        bytes[static_cast<size_t>(1024 + 0x2c + i)] = static_cast<char>((mounted >> (8 * i)) & 0xff);
    }
    bytes[1024 + 0x275] = static_cast<char>((mounted >> 32) & 0xff);
    return bytes;
}

std::string fat32_boot_sector(bool in_use)
{
    std::string bytes(4096, '\0');
    // The type text here and the closing bytes 55 aa make the sector recognizable as FAT32;
    // between them, the lowest bit of the byte at 0x41 is the mark that the volume is in use.
    bytes.replace(0x52, 5, "FAT32");
    bytes[0x41] = in_use ? '\x01' : '\0';
    bytes[510] = '\x55';
    bytes[511] = '\xaa';
    return bytes;
}

class FlushDecisions : public WithMountIndex {
protected:
    void SetUp() override
    {
        // First, since the paths below are made from 'dir', which the base class provides.
        WithMountIndex::SetUp();
        const std::string sys = dir + "/sys";
        device(sys, "8:0", "sda");
        device(sys, "8:1", "sda1");
        device(sys, "254:0", "dm-0");
        // The partition is found from its disk by this subdirectory and its "dev" number, and dm-0
        // from the partition by the holders directory below. Together they give the stack sda,
        // sda1, dm-0 that a flush of /dev/sda has to cover.
        make_directory(sys + "/dev/block/8:0/sda1");
        write_file(sys + "/dev/block/8:0/sda1/partition", "1\n");
        write_file(sys + "/dev/block/8:0/sda1/dev", "8:1\n");
        make_directory(sys + "/dev/block/8:1/holders/dm-0");
        write_file(sys + "/dev/block/8:1/holders/dm-0/dev", "254:0\n");
        // Left empty, so that there are no loop devices until a test adds some.
        make_directory(sys + "/block");
    }
    void device(const std::string& sys, const std::string& number, const std::string& name)
    {
        // The "holders" directory is there for every device, empty where nothing is built on it.
        // DEVNAME in the uevent file leads from a device number to its node in /dev.
        make_directory(sys + "/dev/block/" + number + "/holders");
        write_file(sys + "/dev/block/" + number + "/uevent", "MAJOR=8\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
    }
    static void make_directory(const std::string& path)
    {
        // The path goes through a shell within single quotes, so it must not contain one. A failed
        // ASSERT_EQ leaves this helper, not the test that called it; -p lets a directory exist
        // already.
        ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    }
    // Flushes 'name' through the kernel32 stand-ins, as Tarnu does: "0" or
    // the reported error, in hexadecimal as Tarnu prints it.
    std::string flush(const std::string& name)
    {
        // The handle is not closed here, and a test may flush several names on one machine. The
        // count is therefore compared with the one before this call: one more for the handle, and
        // none left from the flush's own opens of mounts and devices.
        const int open_before = fake_system_open_count();
        const HANDLE handle =
            CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // The word "open" separates a target that could not be opened from one whose flush
            // failed with the same error.
            return "open " + hex(GetLastError());
        }
        const std::string result = FlushFileBuffers(handle) != 0 ? "0" : hex(GetLastError());
        EXPECT_EQ(fake_system_open_count(), open_before + 1) << "only the handle's own descriptor stays open";
        return result;
    }
    static std::string hex(DWORD error)
    {
        char text[16];
        // Eight digits with leading zeros: EIO, 5, becomes "00000005" and EROFS, 30, becomes
        // "0000001e".
        std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(error));
        return text;
    }
};

// One line of the table below: a target, what is different about the machine and its mounts, and
// what must come of it. 'change' gets a fresh copy of the nodes before they are installed, and
// 'calls' is the complete log, so it also shows what must not be called.
struct Row {
    const char* name;
    const char* target;
    std::function<void(std::vector<FakeNode>&)> change;
    std::string table;
    std::string result;
    std::vector<std::string> calls;
};

const auto same = [](std::vector<FakeNode>&) {};

// Set by a row's change: the scripted kernel has no openat2; the
// process's real and effective uids.
bool without_openat2 = false;
uid_t real_uid = 0;
uid_t effective_uid = 0;

// Runs each row on a machine of its own. The order of the calls counts as much as the result,
// because data written out by an upper layer has to reach the lower one before that is flushed in
// turn.
TEST_F(FlushDecisions, WhatIsCalledAndWhatFails)
{
    const std::string table = ROOT_LINE + DATA_LINE;
    // The filesystem goes before the file. When syncfs fails the fsync is not reached, as the row
    // "syncfs EIO" shows with its single call.
    const std::vector<std::string> file_flush = {"syncfs /mnt/data/file", "fsync /mnt/data/file"};
    // Nothing in the tables mounts dm-0, so its flush is the two calls on the device alone.
    const std::vector<std::string> dm0_flush = {"BLKFLSBUF /dev/dm-0", "fsync /dev/dm-0"};
    // The device's cached blocks, then the filesystem mounted from it, and the device's own fsync
    // last, so that it comes after what the filesystem has just written.
    const std::vector<std::string> sda1_flush = {"BLKFLSBUF /dev/sda1", "syncfs /mnt/data", "fsync /mnt/data",
                                                 "fsync /dev/sda1"};
    // BLKFLSBUF refused, and the probe for a holder failing with 'probe'.
    const auto dm0_refused = [](int probe) {
        // The value is captured by copy, as the function is run later, from the loop over the
        // rows. The rows expect both EBUSY and EIO from the probe to count as held and EPERM to be
        // reported; with no error from the probe, EPERM is passed over.
        return [probe](std::vector<FakeNode>& nodes) {
            node(nodes, "/dev/dm-0").flush_error = EPERM;
            node(nodes, "/dev/dm-0").exclusive_error = probe;
        };
    };
    // sda1's vfat read-only, its boot sector marked in use or not.
    const auto read_only_fat = [](bool in_use) {
        // Two signs that the flush has to put together: the filesystem takes no writes, and the
        // boot sector on its device does or does not say that it was left in use.
        return [in_use](std::vector<FakeNode>& nodes) {
            node(nodes, "/mnt/data/file").read_only = true;
            node(nodes, "/dev/sda1").content = fat32_boot_sector(in_use);
        };
    };
    // The superblock is "ro" in each of these lines, while the mount's own options vary. A mount
    // still "rw" above it was turned read-only either by an error or on purpose; the rows expect
    // the boot sector's mark to decide, and EROFS when the device cannot be read. Where the only
    // mount is itself "ro", the mark is expected to count for nothing.
    const auto vfat_line = [](int id, const std::string& point, const std::string& mount_options) {
        return options_line(id, "8:1", point, "vfat", mount_options, "ro", "/dev/sda1");
    };
    // An overlay at /mnt/ov whose upper layer is on sda1's filesystem.
    const auto with_overlay = [](const std::function<void(std::vector<FakeNode>&)>& then) {
        // 'then' runs last, because it looks up nodes that are added here. The upper directory's
        // node is named "up,per", while the table line has "up\054per": octal 054 is 44, the
        // comma. The row passes only if the option is cut at the bare commas first and unescaped
        // afterwards.
        return [then](std::vector<FakeNode>& nodes) {
            nodes.push_back({"/mnt/ov", S_IFDIR, makedev(0, 70), 0, 40});
            nodes.back().fs_magic = OVERLAY_MAGIC;
            nodes.push_back({"/mnt/data/up,per", S_IFDIR, SDA1, 0, 30});
            then(nodes);
        };
    };
    const std::string overlay_table = table + OVERLAY_LINE;
    // The overlay itself first, then the directory that holds its changes, each with syncfs and
    // fsync. An overlay with lower layers only stops after the first pair.
    const std::vector<std::string> overlay_flush = {"syncfs /mnt/ov", "fsync /mnt/ov",
                                                    "syncfs /mnt/data/up,per", "fsync /mnt/data/up,per"};
    // /mnt/fuse's daemon stopped: what opens it waits.
    const auto stopped = [](std::vector<FakeNode>& nodes) { node(nodes, "/mnt/fuse").hangs = true; };
    // A row's change receives nothing but the nodes, so the uids travel through the two variables
    // above, and the loop hands them to the scripted kernel. With 'hangs' set, an open of the
    // mount that should have been refused would show as "wait /mnt/fuse" in the log.
    const auto run_by = [](uid_t real, uid_t effective, bool hangs) {
        return [real, effective, hangs](std::vector<FakeNode>& nodes) {
            node(nodes, "/mnt/fuse").hangs = hangs;
            real_uid = real;
            effective_uid = effective;
        };
    };
    // A mount owned by uid 1000 and open to others. By the rows below a letter for it is flushed
    // when both the real and the effective uid are 1000, and refused with EACCES when one of them
    // is not.
    const std::string users_fuse = fuse_line("fuse.sshfs", "rw,user_id=1000,group_id=1000,allow_other");
    // The plain sync comes before the FUSE filesystem's own calls, which is what the row
    // "everything first" checks.
    const std::vector<std::string> fuse_flush = {"sync", "syncfs /mnt/fuse", "fsync /mnt/fuse"};
    // Works on its own copy of the list and puts dm-0's two calls in front: dm-0 is built on sda1,
    // so it is flushed before the devices under it.
    const auto with_dm0 = [&](std::vector<std::string> calls) {
        calls.insert(calls.begin(), dm0_flush.begin(), dm0_flush.end());
        return calls;
    };
    // The results are errno values in hexadecimal: 00000001 is EPERM, 00000005 EIO, 0000000d
    // EACCES (13), 00000010 EBUSY (16), 00000016 EINVAL (22) and 0000001e EROFS (30). A row that
    // expects "open" has an empty log, except for the one whose open waits on the stopped daemon.
    const Row rows[] = {
        {"a file", "/mnt/data/file", same, table, "0", file_flush},
        {"fsync EIO on a file", "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").fsync_error = EIO; }, table, "00000005", file_flush},
        {"fsync EROFS", "/mnt/data/file", [](auto& n) { node(n, "/mnt/data/file").fsync_error = EROFS; },
         table, "0000001e", file_flush},
        {"syncfs EIO",
         "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").syncfs_error = EIO; },
         table,
         "00000005",
         {"syncfs /mnt/data/file"}},
        {"fsync EINVAL on a writable directory",
         "/mnt/data",
         [](auto& n) { node(n, "/mnt/data").fsync_error = EINVAL; },
         table,
         "00000016",
         {"syncfs /mnt/data", "fsync /mnt/data"}},
        {"fsync EINVAL on a FIFO",
         "/mnt/data/fifo",
         [](auto& n) { node(n, "/mnt/data/fifo").fsync_error = EINVAL; },
         table,
         "0",
         {"syncfs /mnt/data/fifo", "fsync /mnt/data/fifo"}},
        {"fsync EINVAL, a filesystem without a device",
         "/proc/uptime",
         [](auto& n) { node(n, "/proc/uptime").fsync_error = EINVAL; },
         table,
         "0",
         {"syncfs /proc/uptime", "fsync /proc/uptime"}},
        {"fsync EINVAL, a filesystem mounted read-only", "/mnt/data/file",
         [](auto& n) {
             // The same EINVAL is an error on the writable directory two rows further up. Here the
             // node and both option lists of the table line say read-only, and the flush is
             // expected to succeed.
             node(n, "/mnt/data/file").fsync_error = EINVAL;
             node(n, "/mnt/data/file").read_only = true;
         },
         ROOT_LINE + mount_line(30, "8:1", "/mnt/data", "ro", "ro"), "0", file_flush},
        {"an error turned a vfat read-only: still marked in use", "/mnt/data/file", read_only_fat(true),
         ROOT_LINE + vfat_line(30, "/mnt/data", "rw"), "0000001e", file_flush},
        {"a vfat an error turned read-only, a read-only bind of it beside", "/mnt/data/file",
         read_only_fat(true), ROOT_LINE + vfat_line(30, "/mnt/data", "rw") + vfat_line(31, "/srv", "ro"),
         "0000001e", file_flush},
        {"a vfat remounted read-only on purpose, a writable bind left", "/mnt/data/file",
         read_only_fat(false), ROOT_LINE + vfat_line(30, "/mnt/data", "rw") + vfat_line(31, "/srv", "ro"),
         "0", file_flush},
        {"a read-only vfat whose device cannot be read", "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").read_only = true; },
         ROOT_LINE + vfat_line(30, "/mnt/data", "rw"), "0000001e", file_flush},
        {"a read-only exfat beside a writable mount: nothing tells why", "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").read_only = true; },
         ROOT_LINE + options_line(30, "8:1", "/mnt/data", "exfat", "rw", "ro", "/dev/sda1"), "0000001e",
         file_flush},
        {"an ext4 read-only beside a writable mount, no error recorded: on purpose", "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").read_only = true; },
         ROOT_LINE + mount_line(30, "8:1", "/mnt/data", "rw", "ro") +
             mount_line(31, "8:1", "/srv", "ro", "ro"),
         "0", file_flush},
        {"a read-only bind of a filesystem that takes writes", "/mnt/data/file",
         [](auto& n) { node(n, "/mnt/data/file").read_only = true; },
         ROOT_LINE + mount_line(30, "8:1", "/mnt/data", "ro", "rw"), "0", file_flush},
        {"a vfat mounted read-only, still marked in use from before", "/mnt/data/file", read_only_fat(true),
         ROOT_LINE + vfat_line(30, "/mnt/data", "ro"), "0", file_flush},
        {"a covered mount's vfat an error turned read-only, by its device", "/dev/sda1", read_only_fat(true),
         ROOT_LINE + vfat_line(31, "/mnt/data", "rw"), "0000001e", with_dm0({"BLKFLSBUF /dev/sda1"})},
        {"a covered mount's vfat remounted read-only, by its device", "/dev/sda1", read_only_fat(false),
         ROOT_LINE + vfat_line(31, "/mnt/data", "ro") + vfat_line(32, "/srv", "rw"), "0",
         with_dm0({"BLKFLSBUF /dev/sda1", "fsync /dev/sda1"})},
        {"an overlay: its upper layer flushed and checked too", "/mnt/ov", with_overlay(same), overlay_table,
         "0", overlay_flush},
        {"an overlay whose upper layer's fsync fails", "/mnt/ov",
         with_overlay([](auto& n) { node(n, "/mnt/data/up,per").fsync_error = EIO; }), overlay_table,
         "00000005", overlay_flush},
        {"an overlay whose upper layer's vfat an error turned read-only", "/mnt/ov",
         with_overlay([](auto& n) {
             // The overlay's own node stays writable, so the failure can come only from looking at
             // the upper directory's filesystem and at the boot sector of the device below it.
             node(n, "/mnt/data/up,per").read_only = true;
             node(n, "/dev/sda1").content = fat32_boot_sector(true);
         }),
         ROOT_LINE + vfat_line(30, "/mnt/data", "rw") + OVERLAY_LINE, "0000001e", overlay_flush},
        {"an overlay whose upper layer is reached through a symbolic link: left unchecked",
         "/mnt/ov",
         with_overlay([](auto& n) { node(n, "/mnt/data/up,per").symlink = true; }),
         overlay_table,
         "0",
         {"syncfs /mnt/ov", "fsync /mnt/ov"}},
        {"an overlay of lower layers only",
         "/mnt/ov",
         with_overlay(same),
         ROOT_LINE + DATA_LINE + "40 21 0:70 / /mnt/ov ro - overlay overlay ro,lowerdir=/a:/b\n",
         "0",
         {"syncfs /mnt/ov", "fsync /mnt/ov"}},
        {"FUSE: everything first",
         "/mnt/fuse/file",
         same,
         table,
         "0",
         {"sync", "syncfs /mnt/fuse/file", "fsync /mnt/fuse/file"}},
        {"a partition, its mount reachable", "/dev/sda1", same, table, "0", with_dm0(sda1_flush)},
        {"BLKFLSBUF EIO with the mount reachable", "/dev/sda1",
         [](auto& n) { node(n, "/dev/sda1").flush_error = EIO; }, table, "00000005",
         with_dm0({"BLKFLSBUF /dev/sda1"})},
        {"BLKFLSBUF EACCES: its mount flushed instead", "/dev/sda1",
         [](auto& n) { node(n, "/dev/sda1").flush_error = EACCES; }, table, "0", with_dm0(sda1_flush)},
        {"BLKFLSBUF EACCES, its mount covered", "/dev/sda1",
         [](auto& n) { node(n, "/dev/sda1").flush_error = EACCES; },
         ROOT_LINE + mount_line(31, "8:1", "/mnt/data", "rw", "rw"), "0000000d",
         with_dm0({"BLKFLSBUF /dev/sda1"})},
        {"three devices: top first, the named one last", "/dev/sda", same, table, "0",
         with_dm0({"BLKFLSBUF /dev/sda1", "syncfs /mnt/data", "fsync /mnt/data", "fsync /dev/sda1",
                   "BLKFLSBUF /dev/sda", "fsync /dev/sda"})},
        {"an upper device fails: the rest still flushed, its failure reported", "/dev/sda",
         [](auto& n) { node(n, "/dev/dm-0").fsync_error = EIO; }, table, "00000005",
         with_dm0({"BLKFLSBUF /dev/sda1", "syncfs /mnt/data", "fsync /mnt/data", "fsync /dev/sda1",
                   "BLKFLSBUF /dev/sda", "fsync /dev/sda"})},
        {"BLKFLSBUF EPERM, nothing holds it", "/dev/dm-0",
         [](auto& n) { node(n, "/dev/dm-0").flush_error = EPERM; }, table, "0", dm0_flush},
        {"BLKFLSBUF EPERM, held by a filesystem we cannot see",
         "/dev/dm-0",
         dm0_refused(EBUSY),
         table,
         "00000001",
         {"BLKFLSBUF /dev/dm-0"}},
        {"BLKFLSBUF EPERM, the reopen fails with EIO: held",
         "/dev/dm-0",
         dm0_refused(EIO),
         table,
         "00000001",
         {"BLKFLSBUF /dev/dm-0"}},
        {"a letter: its filesystem", "D:", same, table, "0", {"syncfs /mnt/data", "fsync /mnt/data"}},
        {"a covered letter: through its device, not what is built on it",
         "D:",
         same,
         ROOT_LINE + mount_line(31, "8:1", "/mnt/data", "rw", "rw"),
         "0",
         {"BLKFLSBUF /dev/sda1", "fsync /dev/sda1"}},
        {"a letter hidden by a mount on a directory above it: through its device",
         "D:",
         same,
         ROOT_LINE + mount_line(30, "8:1", "/mnt/p/q", "rw", "rw") +
             "31 21 0:60 / /mnt/p rw - tmpfs tmpfs rw\n",
         "0",
         {"BLKFLSBUF /dev/sda1", "fsync /dev/sda1"}},
        {"a hidden letter whose device is gone too",
         "D:",
         [](auto& n) { node(n, "/dev/sda1").open_error = ENOENT; },
         ROOT_LINE + mount_line(30, "8:1", "/mnt/p/q", "rw", "rw") +
             "31 21 0:60 / /mnt/p rw - tmpfs tmpfs rw\n",
         "open 00000002",
         {}},
        {"a covered letter without openat2: its device still found",
         "D:",
         [](auto&) { without_openat2 = true; },
         ROOT_LINE + mount_line(31, "8:1", "/mnt/data", "rw", "rw"),
         "0",
         {"BLKFLSBUF /dev/sda1", "fsync /dev/sda1"}},
        {"a device whose mount cannot be opened for another reason than its reach", "/dev/sda1",
         [](auto& n) { node(n, "/mnt/data").open_error = EACCES; }, table, "0000000d", dm0_flush},
        {"another user's FUSE letter: never opened, refused as without allow_other",
         "D:",
         stopped,
         ROOT_LINE + users_fuse,
         "open 0000000d",
         {}},
        {"root's own FUSE letter", "D:", same, ROOT_LINE + fuse_line("fuse", "rw,user_id=0,group_id=0"), "0",
         fuse_flush},
        {"a user's own FUSE letter, run by that user", "D:", run_by(1000, 1000, false),
         ROOT_LINE + users_fuse, "0", fuse_flush},
        {"a FUSE letter run set-uid by its owner: not the owner's alone",
         "D:",
         run_by(1000, 0, true),
         ROOT_LINE + users_fuse,
         "open 0000000d",
         {}},
        {"a FUSE letter run by root with its owner's effective uid",
         "D:",
         run_by(0, 1000, true),
         ROOT_LINE + users_fuse,
         "open 0000000d",
         {}},
        {"another user's fuseblk letter",
         "D:",
         stopped,
         ROOT_LINE + fuse_line("fuseblk", "rw,user_id=1000,group_id=1000,allow_other,blksize=4096"),
         "open 0000000d",
         {}},
        {"a FUSE letter whose options tell no owner",
         "D:",
         stopped,
         ROOT_LINE + fuse_line("fuse.sshfs", "rw,allow_other"),
         "open 0000000d",
         {}},
        {"a FUSE subtype too long to keep, whose owner is root", "D:", same,
         ROOT_LINE + fuse_line("fuse." + std::string(400, 's'), "rw,user_id=0,group_id=0"), "0", fuse_flush},
        {"a FUSE subtype too long to keep, another user's",
         "D:",
         stopped,
         ROOT_LINE + fuse_line("fuse." + std::string(400, 's'), "rw,user_id=1000,group_id=1000"),
         "open 0000000d",
         {}},
        {"another user's FUSE file, named by its path: the user's own choice",
         "/mnt/fuse",
         stopped,
         ROOT_LINE + users_fuse,
         "open 00000004",
         {"wait /mnt/fuse"}},
        {"a covered letter whose source is another device",
         "D:",
         same,
         ROOT_LINE + "31 1 8:1 / /mnt/data rw - ext4 /dev/sda rw\n",
         "open 00000010",
         {}},
    };
    // The sysfs tree is shared by the rows, as none of them alters it; the nodes, the index and
    // the scripted kernel are made anew for each.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<FakeNode> nodes = machine();
        // Reset before the change runs, since the change is what sets them; otherwise a row would
        // inherit the uids of the one before.
        without_openat2 = false;
        real_uid = 0;
        effective_uid = 0;
        row.change(nodes);
        // Has to come before the two calls below: it restores openat2 and makes the process root,
        // and would undo them.
        fake_system_use(nodes);
        if (without_openat2) {
            fake_system_without_openat2();
        }
        fake_system_run_as(real_uid, effective_uid);
        use_table(row.table, dir + "/sys");
        // EXPECT rather than ASSERT, so that a failing row does not hide those after it. The log
        // is read after the flush and holds this row's calls alone.
        EXPECT_EQ(flush(row.target), row.result);
        EXPECT_EQ(fake_system_log(), row.calls);
    }
}

// Loop devices backed by files: loop0 by an image on sda1's filesystem,
// with an ext4 mounted at /mnt/inner, and loop1 by an image on that ext4,
// mounted at /mnt/deeper.  Each is flushed before the device whose
// filesystem holds its backing file, so that what it writes out is there
// to be written when that filesystem is flushed.
TEST_F(FlushDecisions, ALoopDeviceOnAFileOfTheStackIsFlushedBeforeIt)
{
    const dev_t LOOP0 = makedev(7, 0);
    const dev_t LOOP1 = makedev(7, 1);
    const std::string sys = dir + "/sys";
    // Adds a loop device to sysfs in both places: by number under dev/block, as for the other
    // devices, and by name under block, where "loop/backing_file" gives the path of its image and
    // "ro" tells whether it takes writes.
    const auto loop = [&](const std::string& name, const std::string& number, const std::string& backing) {
        device(sys, number, name);
        make_directory(sys + "/block/" + name + "/loop");
        write_file(sys + "/block/" + name + "/dev", number + "\n");
        write_file(sys + "/block/" + name + "/ro", "0\n");
        write_file(sys + "/block/" + name + "/loop/backing_file", backing + "\n");
    };
    loop("loop0", "7:0", "/mnt/data/inner.img");
    loop("loop1", "7:1", "/mnt/inner/deeper.img");
    // Ids 40 and 41 and the devices 7:0 and 7:1 are repeated in the nodes made for each case
    // below, which lets the flush reach the two mounts as uncovered.
    const std::string table = ROOT_LINE + DATA_LINE +
                              options_line(40, "7:0", "/mnt/inner", "ext4", "rw", "rw", "/dev/loop0") +
                              options_line(41, "7:1", "/mnt/deeper", "ext4", "rw", "rw", "/dev/loop1");
    const std::vector<std::string> loop1_flush = {"BLKFLSBUF /dev/loop1", "syncfs /mnt/deeper",
                                                  "fsync /mnt/deeper", "fsync /dev/loop1"};
    const std::vector<std::string> loop0_flush = {"BLKFLSBUF /dev/loop0", "syncfs /mnt/inner",
                                                  "fsync /mnt/inner", "fsync /dev/loop0"};
    // Strings the partial logs together in the order given, so that a case reads as a list of
    // layers from the innermost to the target.
    const auto joined = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> calls;
        for (const auto& part : parts) {
            calls.insert(calls.end(), part.begin(), part.end());
        }
        return calls;
    };
    const std::vector<std::string> dm0_flush = {"BLKFLSBUF /dev/dm-0", "fsync /dev/dm-0"};
    const std::vector<std::string> sda1_flush = {"BLKFLSBUF /dev/sda1", "syncfs /mnt/data", "fsync /mnt/data",
                                                 "fsync /dev/sda1"};
    // 'loop0_ro' is the text for loop0's "ro" file in sysfs, kept apart from 'change' because that
    // alters only the nodes. An empty 'failed' means that no layer is to be reported.
    struct Case {
        const char* name;
        const char* target;
        std::function<void(std::vector<FakeNode>&)> change;
        const char* loop0_ro;
        std::string result;
        std::string failed;  // the layer reported
        std::vector<std::string> calls;
    };
    // clang-format off
    const Case cases[] = {
        {"the partition: the innermost filesystem first", "/dev/sda1", same, "0", "0", "",
         joined({loop1_flush, loop0_flush, dm0_flush, sda1_flush})},
        {"the disk", "/dev/sda", same, "0", "0", "",
         joined({loop1_flush, loop0_flush, dm0_flush, sda1_flush, {"BLKFLSBUF /dev/sda", "fsync /dev/sda"}})},
        {"the inner filesystem fails: reported, the rest still flushed", "/dev/sda1",
         [](auto& n) { node(n, "/mnt/inner").syncfs_error = EIO; }, "0", "00000005", "/dev/loop0",
         joined({loop1_flush, {"BLKFLSBUF /dev/loop0", "syncfs /mnt/inner"}, dm0_flush, sda1_flush})},
        {"a read-only loop device holds nothing unwritten", "/dev/sda1", same, "1", "0", "",
         joined({dm0_flush, sda1_flush})},
        {"a loop device backed by a file elsewhere", "/dev/sda1",
         [](auto& n) { node(n, "/dev/loop0").loop_backing = ROOT; }, "0", "0", "",
         joined({dm0_flush, sda1_flush})},
        {"a loop device we cannot open: found by its file's path, its failure told", "/dev/sda1",
         [](auto& n) { node(n, "/dev/loop0").open_error = EACCES; }, "0", "0000000d", "/dev/loop0",
         joined({loop1_flush, dm0_flush, sda1_flush})},
        {"neither the loop device nor its file's path", "/dev/sda1",
         [](auto& n) {
             // The image keeps its contents under another name, so the path in "backing_file"
             // leads nowhere, and the refused open keeps the device from telling its backing
             // filesystem. With neither sign loop0 cannot be tied to sda1, and loop1, which hangs
             // on loop0, is left out with it.
             node(n, "/dev/loop0").open_error = EACCES;
             node(n, "/mnt/data/inner.img").path = "/mnt/data/renamed.img";
         },
         "0", "0", "", joined({dm0_flush, sda1_flush})},
    };
    // clang-format on
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The sysfs files outlive a case, so this one is written each time, or the read-only case
        // would carry over to those after it.
        write_file(sys + "/block/loop0/ro", std::string(each.loop0_ro) + "\n");
        std::vector<FakeNode> nodes = machine();
        nodes.push_back({"/dev/loop0", S_IFBLK, DEVTMPFS, LOOP0, 2});
        // The backing device is that of the filesystem the image lies on: sda1 for loop0, and
        // loop0 for loop1 below. Following it twice from sda1 gives the order loop1, loop0, sda1.
        nodes.back().loop_backing = SDA1;
        nodes.push_back({"/dev/loop1", S_IFBLK, DEVTMPFS, LOOP1, 2});
        nodes.back().loop_backing = LOOP0;
        nodes.push_back({"/mnt/data/inner.img", S_IFREG, SDA1, 0, 30});
        nodes.push_back({"/mnt/inner", S_IFDIR, LOOP0, 0, 40});
        nodes.push_back({"/mnt/inner/deeper.img", S_IFREG, LOOP0, 0, 40});
        nodes.push_back({"/mnt/deeper", S_IFDIR, LOOP1, 0, 41});
        // After the last node is added, since the changes look nodes up by path and hold
        // references into the vector.
        each.change(nodes);
        fake_system_use(nodes);
        use_table(table, sys);
        EXPECT_EQ(flush(each.target), each.result);
        EXPECT_EQ(fake_system_log(), each.calls);
        // A second flush of the same target, this time through the call that names the failed
        // layer. It comes after the log has been compared, because it adds its own calls to it.
        // The scripted errors have no count of calls to wait for, so it fails in the same place as
        // the first.
        const int fd = fake_system_open_node(each.target);
        FlushFailure failure;
        static_cast<void>(flush_target_telling(mounts(), fd, FLUSH_STACK, &failure));
        system_close(fd);
        // The device named is the layer that failed, /dev/loop0, and not the target the flush was
        // asked for.
        EXPECT_STREQ(failure.device, each.failed.c_str());
    }
}

TEST_F(FlushDecisions, TheAllVolumesRunSyncsFirstAndZFlushesWhatIsPastIt)
{
    // 24 filesystems past the root: D: to Z:, and one past Z:.
    std::string table = ROOT_LINE;
    // C: goes to the root and D: to /v0, so /v22 has Z: and /v23 is the first without a letter.
    std::vector<FakeNode> nodes = machine();
    for (int i = 0; i < 24; ++i) {
        const std::string path = "/v" + std::to_string(i);
        // The number and the id are the same as in the node made on the next line, so each mount
        // counts as the one its path leads to.
        table += mount_line(40 + i, "9:" + std::to_string(i), path, "rw", "rw");
        nodes.push_back({path, S_IFDIR, makedev(9, i), 0, static_cast<unsigned>(40 + i)});
    }
    fake_system_use(nodes);
    use_table(table, dir + "/sys");
    // Asking for the drives comes first, as in a run over all volumes. The log then has one "sync"
    // ahead of the first volume, which the row for a plain "D:" above, made without asking, does
    // not expect.
    EXPECT_EQ(GetLogicalDrives(), letters_up_to('Z'));
    EXPECT_EQ(flush("C:"), "0");
    // Two filesystems are flushed by this one call: /v22, which is Z:, and /v23 past it. The
    // letters between are not flushed here, so they are missing from the log.
    EXPECT_EQ(flush("Z:"), "0");
    EXPECT_EQ(fake_system_log(), (std::vector<std::string>{"sync", "syncfs /", "fsync /", "syncfs /v22",
                                                           "fsync /v22", "syncfs /v23", "fsync /v23"}));
}

// Root's all-volumes run, as main's loop makes it: another user's FUSE
// letters, and one past Z:, are each refused without an open, and every
// other letter is still flushed, root's own FUSE too.
TEST_F(FlushDecisions, TheAllVolumesRunNeverWaitsOnAnotherUsersFuse)
{
    std::vector<FakeNode> nodes = machine();
    // Makes a mistaken open visible: it would put "wait /mnt/fuse" in the log and fail with EINTR
    // instead of EACCES. The mount past Z: is scripted the same way.
    node(nodes, "/mnt/fuse").hangs = true;
    nodes.push_back({"/run/root-fuse", S_IFDIR, makedev(0, 51), 0, 24});
    nodes.back().fs_magic = FUSE_MAGIC;
    nodes.push_back({"/home/u/past-z", S_IFDIR, makedev(0, 52), 0, 25});
    nodes.back().hangs = true;
    // The order of the lines gives the letters: the root is C:, the other user's FUSE mount D:,
    // /mnt/data E: and root's own FUSE mount F:. The loop goes on with /v0 as G:, and /v19 gets
    // Z:.
    std::string table = ROOT_LINE + fuse_line("fuse.sshfs", "rw,user_id=1000,group_id=1000,allow_other") +
                        DATA_LINE + options_line(24, "0:51", "/run/root-fuse", "fuse", "rw", "rw,user_id=0");
    for (int i = 0; i < 21; ++i) {  // F: to Z:, and one past Z:
        const std::string path = "/v" + std::to_string(i);
        table += mount_line(40 + i, "9:" + std::to_string(i), path, "rw", "rw");
        nodes.push_back({path, S_IFDIR, makedev(9, i), 0, static_cast<unsigned>(40 + i)});
        // Placed right after the line that gets Z:, so that this mount is the first one past it
        // and /v20 the second. A refusal that ended the run would then show, as /v20 would be
        // missing from the log.
        if (i == 19) {
            table += options_line(25, "0:52", "/home/u/past-z", "fuse", "rw", "rw,user_id=1000,allow_other");
        }
    }
    fake_system_use(nodes);
    use_table(table, dir + "/sys");
    const DWORD mask = GetLogicalDrives();
    // ASSERT, because the results below mean nothing if the letters are assigned in another way.
    ASSERT_EQ(mask, letters_up_to('Z'));
    std::vector<std::string> results;
    // Goes through the letters in order, as a run over all volumes does, and collects the results
    // so that a mismatch shows the whole list.
    for (char name = 'C'; name <= 'Z'; ++name) {
        results.push_back(std::string(1, name) + " " + flush(std::string(1, name) + ":"));
    }
    std::vector<std::string> expected = {"C 0", "D open 0000000d", "E 0", "F 0"};
    // G: to Y: only; Z: has a result of its own below.
    for (char name = 'G'; name < 'Z'; ++name) {
        expected.push_back(std::string(1, name) + " 0");
    }
    // There is no "open" in this result: Z: itself opens and is flushed, and the EACCES comes from
    // the FUSE mount past it.
    expected.emplace_back("Z 0000000d");  // the first failure past it
    EXPECT_EQ(results, expected);
    // Neither of the other user's mounts appears here, not even as a wait. The second "sync"
    // belongs to root's own FUSE mount, as in the rows for a single FUSE letter.
    std::vector<std::string> calls = {"sync",
                                      "syncfs /",
                                      "fsync /",
                                      "syncfs /mnt/data",
                                      "fsync /mnt/data",
                                      "sync",
                                      "syncfs /run/root-fuse",
                                      "fsync /run/root-fuse"};
    // Up to and including /v20, which has no letter: it is flushed along with Z:, in spite of the
    // refusal just before it.
    for (int i = 0; i < 21; ++i) {
        calls.push_back("syncfs /v" + std::to_string(i));
        calls.push_back("fsync /v" + std::to_string(i));
    }
    EXPECT_EQ(fake_system_log(), calls);
}

// The filesystems past Z: that are in no namespace of ours each fail to
// open; the others are still flushed, and Z: reports the first failure.
TEST_F(FlushDecisions, ZReportsTheFirstFilesystemPastItThatFailed)
{
    std::string table = ROOT_LINE;
    std::vector<FakeNode> nodes = machine();
    for (int i = 0; i < 26; ++i) {
        const std::string path = "/v" + std::to_string(i);
        table += mount_line(40 + i, "9:" + std::to_string(i), path, "rw", "rw");
        // /v22 is Z:, so /v23, /v24 and /v25 are past it. The first two are in the table but have
        // no node, so opening them fails with ENOENT; only /v25 can be flushed.
        if (i != 23 && i != 24) {
            nodes.push_back({path, S_IFDIR, makedev(9, i), 0, static_cast<unsigned>(40 + i)});
        }
    }
    fake_system_use(nodes);
    use_table(table);
    // Called directly, without going through Z:, so that the log holds nothing but the filesystems
    // past it. The failure is returned as an errno value.
    EXPECT_EQ(drive_flush_more(mounts()), ENOENT);
    EXPECT_EQ(fake_system_log(), (std::vector<std::string>{"syncfs /v25", "fsync /v25"}));
}

TEST_F(FlushDecisions, ABtrfsMemberWhoseFilesystemCannotBeReachedFails)
{
    // Sysfs lists a btrfs filesystem's devices under its id. This entry makes dm-0 a member of
    // one, while the mount table below has no btrfs line at all.
    const std::string members = dir + "/sys/fs/btrfs/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/devices/dm-0";
    make_directory(members);
    write_file(members + "/dev", "254:0\n");
    fake_system_use(machine());
    use_table(ROOT_LINE + DATA_LINE, dir + "/sys");
    // EBUSY, 16: the member's filesystem is in use somewhere out of reach, and flushing the device
    // alone would not write out what that filesystem still holds. So the flush ends after
    // BLKFLSBUF, without the fsync that an ordinary dm-0 gets.
    EXPECT_EQ(flush("/dev/dm-0"), "00000010");
    EXPECT_EQ(fake_system_log(), (std::vector<std::string>{"BLKFLSBUF /dev/dm-0"}));
}

// A btrfs mount that is covered counts as the member's unreachable mount
// only when its source names the member: one whose source tells nothing
// may be another filesystem's.
TEST_F(FlushDecisions, ACoveredBtrfsMountIsTheMembersOnlyByItsSource)
{
    const std::string members = dir + "/sys/fs/btrfs/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/devices/dm-0";
    make_directory(members);
    write_file(members + "/dev", "254:0\n");
    // The first source has a node whose device is dm-0, the member; the second has no node, so the
    // line cannot be tied to the member and the mount counts as unreachable, not covered.
    const struct {
        const char* source;
        int unreachable;
    } cases[] = {
        {"/dev/dm-0", MOUNT_COVERED},
        {"/dev/gone", MOUNT_UNREACHABLE},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.source);
        std::vector<FakeNode> nodes = machine();
        // Mount id 41 here against 40 in the table line: what the path leads to is not the mount
        // that the line describes, which is what makes it covered.
        nodes.push_back({"/mnt/b", S_IFDIR, makedev(0, 60), 0, 41});  // another mount over it
        fake_system_use(nodes);
        use_table(ROOT_LINE + options_line(40, "0:60", "/mnt/b", "btrfs", "rw", "rw", test.source),
                  dir + "/sys");
        DeviceMount mount;
        // Not finding a mount in reach is no error of the call itself: it returns 0 with no
        // descriptor, and the two fields below tell that a mount was needed and why there is none.
        EXPECT_EQ(open_device_mount(mounts(), DM0, &mount), 0);
        EXPECT_EQ(mount.fd, -1);
        EXPECT_TRUE(mount.needs_mount);
        EXPECT_EQ(mount.unreachable, test.unreachable);
    }
}

// ext4 with errors=remount-ro stops taking writes at an error while its
// superblock, statvfs and syncfs still say all is well.  The scripted
// machine started at FAKE_REAL_TIME - FAKE_UP_TIME; sda1's journal thread,
// and so its mount, 100 s later (ticks of 1/100 s).  What tells is the
// refusal of a write that changes nothing, asked through a mount of it;
// where none can be asked (no mount in reach, a frozen filesystem, a user
// without the right), the error's time against the mount's: by the
// superblock's own time where the device can be read, else by today's
// clock, which a step since fools.
TEST_F(FlushDecisions, AnExt4StoppedByAnErrorFails)
{
    // 1800000000 - 1000 = 1799999000; the mount below is then at 1799999100, and the cases place
    // their errors around that second.
    const long long boot = FAKE_REAL_TIME - FAKE_UP_TIME;
    const long long mounted = boot + 100;
    // Two lines of the options file: "rw" is still there after the error, so the options alone do
    // not show that writes have stopped.
    const char* remount_ro = "rw\nerrors=remount-ro";
    // Each case combines what sysfs, procfs, the superblock and a trial write say about one error.
    // The expected results come in pairs, because the trial write needs a mount: 'reached' may
    // rest on its answer, 'unreached' has to do without.
    struct Case {
        const char* name;
        const char* count;
        long long last_error;
        const char* options;  // /proc/fs/ext4/sda1/options, null: none
        const char* journal_task;
        // Hundredths of a second after the start of the machine: 10000 is 100 s, the mount's own
        // second. 10050 is half a second later, and an error recorded for that same second is
        // still expected to count as during the mount.
        const char* start_ticks;
        // By the cases, ENODATA and EEXIST mean that the write was taken, EROFS and EIO that it
        // was refused. ETIMEDOUT, EACCES, EPERM and ENOTSUP tell nothing, and the times decide.
        int probe;                // the answer to a write through a mount
        long long super_mounted;  // the superblock's s_mtime, 0: the device unreadable
        // With a step of 5, the clock puts the start of the machine at boot + 5 and the mount at
        // mounted + 5. An error at mounted + 2 then seems to come before the mount, so the device
        // alone reports "0", while the refused write still gives EROFS. With the superblock's own
        // time, mounted, the order is right again.
        long long clock_step;     // since the error
        std::string reached;      // by a file, the device with its mount, a letter
        std::string unreached;    // by the device, its mount elsewhere
    };
    // clang-format off
    const Case cases[] = {
        {"no error", "0", 0, remount_ro, "7", "10000", ENODATA, 0, 0, "0", "0"},
        {"an error during this mount: the write refused", "2", mounted + 400, remount_ro, "7", "10000", EROFS, 0, 0,
         "0000001e", "0000001e"},
        {"a shut down filesystem", "1", mounted + 400, remount_ro, "7", "10000", EIO, 0, 0, "00000005", "0000001e"},
        {"an error before this mount: the write taken", "1", mounted - 1, remount_ro, "7", "10000", ENODATA, 0, 0, "0",
         "0"},
        {"the write taken though the clock says during", "1", mounted + 400, remount_ro, "7", "10000", EEXIST, 0, 0,
         "0", "0000001e"},
        {"the clock stepped 5 s forward since the error", "1", mounted + 2, remount_ro, "7", "10000", EROFS, 0, 5,
         "0000001e", "0"},
        {"the clock stepped, the superblock read", "1", mounted + 2, remount_ro, "7", "10000", EROFS, mounted, 5,
         "0000001e", "0000001e"},
        {"no journal, the clock stepped an hour, the superblock read", "1", boot + 5, remount_ro, "<none>", "",
         EROFS, boot + 2, 3600, "0000001e", "0000001e"},
        {"no journal: a write taken proves nothing, the superblock dates the error during", "1", boot + 5,
         remount_ro, "<none>", "", ENODATA, boot + 2, 0, "0000001e", "0000001e"},
        {"frozen: no answer, the superblock dates the error before the mount", "1", mounted - 60, remount_ro, "7",
         "10000", ETIMEDOUT, mounted, 0, "0", "0"},
        {"frozen: no answer, the superblock dates it during", "1", mounted + 60, remount_ro, "7", "10000",
         ETIMEDOUT, mounted, 0, "0000001e", "0000001e"},
        {"a user without the right: the clock, an error in the mount's own second", "1", mounted, remount_ro, "7",
         "10050", EACCES, 0, 0, "0000001e", "0000001e"},
        {"a user without the right: an error of an earlier boot, no journal", "1", boot - 3600, remount_ro,
         "<none>", "", EACCES, 0, 0, "0", "0"},
        {"no journal: an error of this boot", "1", boot + 5, remount_ro, "<none>", "", EPERM, 0, 0, "0000001e",
         "0000001e"},
        {"the journal thread in no namespace of ours: the boot", "1", boot + 5, remount_ro, "0", "", ENOTSUP, 0, 0,
         "0000001e", "0000001e"},
        {"errors=continue keeps writing", "3", mounted + 400, "rw\nerrors=continue", "7", "10000", ENODATA, 0, 0,
         "0", "0"},
        {"errors=continue, yet the journal aborted", "3", mounted + 400, "rw\nerrors=continue", "7", "10000", EROFS,
         0, 0, "0000001e", "0"},
        {"emergency_ro", "1", boot - 3600, "rw\nemergency_ro\nerrors=remount-ro", "7", "10000", ENODATA, 0, 0,
         "0000001e", "0000001e"},
        {"a count that is no number", "x", 0, "rw", "7", "10000", ENODATA, 0, 0, "00000005", "00000005"},
        {"no options to read", "1", mounted + 400, nullptr, "7", "10000", ENODATA, 0, 0, "00000002", "00000002"},
    };
    // clang-format on
    const std::string ext4 = dir + "/sys/fs/ext4/sda1";
    make_directory(ext4);
    make_directory(dir + "/proc/fs/ext4/sda1");
    make_directory(dir + "/proc/7");
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The files are rewritten for every case, as sysfs and procfs are shared by them. These
        // three hold the number of errors, the time of the last one, and the journal's process.
        write_file(ext4 + "/errors_count", std::string(each.count) + "\n");
        write_file(ext4 + "/last_error_time", std::to_string(each.last_error) + "\n");
        write_file(ext4 + "/journal_task", std::string(each.journal_task) + "\n");
        // Laid out as the kernel writes it, with the start time as the 22nd field. The process
        // name stands in parentheses and is the second field.
        write_file(dir + "/proc/7/stat",
                   std::string("7 (jbd2/sda1-8) S 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 20 0 1 0 ") +
                       each.start_ticks + " 0 0 18446744073709551615 0 0\n");
        // Removed first, so that a case without options does not read those of the case before. On
        // the first round there is nothing to remove, and the result is ignored.
        std::remove((dir + "/proc/fs/ext4/sda1/options").c_str());
        if (each.options != nullptr) {
            write_file(dir + "/proc/fs/ext4/sda1/options", std::string(each.options) + "\n");
        }
        // The same state asked for in four ways: by a file, by the device with its mount in the
        // table, by the device with the mount missing, and by the letter. Only the third has no
        // mount to ask a write through, and so expects 'unreached'.
        const struct {
            std::string target;
            std::string table;
            const std::string& result;
        } targets[] = {
            {"/mnt/data/file", ROOT_LINE + DATA_LINE, each.reached},
            {"/dev/sda1", ROOT_LINE + DATA_LINE, each.reached},
            {"/dev/sda1", ROOT_LINE, each.unreached},
            {"D:", ROOT_LINE + DATA_LINE, each.reached},
        };
        for (const auto& target : targets) {
            SCOPED_TRACE(target.target + (target.table == ROOT_LINE ? " (mounted elsewhere)" : ""));
            std::vector<FakeNode> nodes = machine();
            // Both nodes get the answer, since the file's flush asks through the file itself and
            // the device's and the letter's through the mount point.
            for (const char* path : {"/mnt/data", "/mnt/data/file"}) {
                node(nodes, path).probe_answer = each.probe;
            }
            // Without content a read of the device fails with EACCES, as for a user who may not
            // read it, and the superblock's time is then not to be had.
            if (each.super_mounted != 0) {
                node(nodes, "/dev/sda1").content = ext4_superblock(each.super_mounted);
            }
            fake_system_use(nodes);
            // After fake_system_use, which sets the step back to 0.
            fake_system_step_clock(each.clock_step);
            use_table(target.table, dir + "/sys");
            EXPECT_EQ(flush(target.target), target.result) << testing::PrintToString(fake_system_log());
        }
    }
}

// A read-only mount refuses a write for its own sake (EROFS from the VFS,
// before the filesystem is asked), so none is asked through one: the
// error's time tells instead.
TEST_F(FlushDecisions, NoWriteIsAskedThroughAReadOnlyMount)
{
    // The same moment as in the test before: 100 s after the start of the machine.
    const long long mounted = FAKE_REAL_TIME - FAKE_UP_TIME + 100;
    const std::string ext4 = dir + "/sys/fs/ext4/sda1";
    make_directory(ext4);
    make_directory(dir + "/proc/fs/ext4/sda1");
    write_file(ext4 + "/errors_count", "1\n");
    write_file(ext4 + "/journal_task", "0\n");  // a journal, its thread in no namespace of ours
    write_file(dir + "/proc/fs/ext4/sda1/options", "rw\nerrors=remount-ro\n");
    const struct {
        long long last_error;
        // A minute before and a minute after the mount. The scripted write would answer EROFS in
        // both, so the "0" of the first shows that its answer was not used.
        std::string result;
    } cases[] = {{mounted - 60, "0"}, {mounted + 60, "0000001e"}};
    for (const auto& each : cases) {
        write_file(ext4 + "/last_error_time", std::to_string(each.last_error) + "\n");
        std::vector<FakeNode> nodes = machine();
        // Three signs set against each other: the mount is read-only, a write through it would be
        // refused, and the superblock tells when the filesystem was mounted. Only the first and
        // the last may count.
        node(nodes, "/mnt/data/file").read_only = true;
        node(nodes, "/mnt/data/file").probe_answer = EROFS;
        node(nodes, "/dev/sda1").content = ext4_superblock(mounted);
        fake_system_use(nodes);
        // The mount's own options are "ro" and the superblock's "rw": it is a read-only view of a
        // filesystem that still takes writes elsewhere.
        use_table(ROOT_LINE + mount_line(30, "8:1", "/mnt/data", "ro", "rw"), dir + "/sys");
        EXPECT_EQ(flush("/mnt/data/file"), each.result);
        // There is no "probe" line: the write was not asked for at all, rather than asked and
        // passed over.
        EXPECT_EQ(fake_system_log(),
                  (std::vector<std::string>{"syncfs /mnt/data/file", "fsync /mnt/data/file"}));
    }
}

// A device whose filesystem is mounted only in another mount namespace: its
// superblock's state is read from that namespace's table, which the first
// process in it shows; nothing of that namespace is opened.
TEST_F(FlushDecisions, AFilesystemMountedOnlyElsewhereIsJudgedByThatNamespacesTable)
{
    // The name of a process's mount namespace is the text of its ns/mnt link. The link leads to no
    // file, which does not matter as long as just its text is read; two processes share a
    // namespace when the texts are equal.
    const auto link = [&](const std::string& process, const std::string& name) {
        make_directory(dir + "/proc/" + process + "/ns");
        ASSERT_EQ(symlink(name.c_str(), (dir + "/proc/" + process + "/ns/mnt").c_str()), 0);
    };
    // Our own namespace, against which those of the other processes are compared.
    link("self", "mnt:[1]");
    link("12", "mnt:[1]");  // ours again: not read
    write_file(dir + "/proc/12/mountinfo", "");
    link("40", "mnt:[2]");
    link("41", "mnt:[2]");  // the same namespace: read once
    // The second and fourth columns of options in 'elsewhere' are what counts: the mount's own
    // "rw" above a superblock "ro", together with the mark in the boot sector, is a stop by an
    // error. "ro" in both is on purpose, and "rw" in both still takes writes, so there the mark
    // alone is no failure.
    const struct {
        const char* name;
        std::string elsewhere;  // the other namespace's line of sda1
        bool in_use;
        std::string result;
    } cases[] = {
        {"vfat turned read-only there", "77 70 254:0 / /media/x rw - vfat /dev/dm-0 ro\n", true, "0000001e"},
        {"vfat remounted read-only there on purpose", "77 70 254:0 / /media/x ro - vfat /dev/dm-0 ro\n", true,
         "0"},
        {"vfat taking writes there", "77 70 254:0 / /media/x rw - vfat /dev/dm-0 rw\n", true, "0"},
        {"not mounted anywhere", "", true, "0"},
    };
    // One process of the other namespace shows a table that cannot be read
    // (it ended meanwhile): the other one, whichever is listed first, is read.
    for (const auto& each : cases) {
        // Both orders are tried, because which of the two processes comes first in a listing of
        // the directory is not fixed.
        for (const auto& [shows, ended] : {std::pair{"40", "41"}, std::pair{"41", "40"}}) {
            SCOPED_TRACE(std::string(each.name) + ", shown by " + shows);
            // The namespace's root line is always present, so that the table is readable even in
            // the case where dm-0 is not mounted anywhere.
            write_file(dir + "/proc/" + shows + "/mountinfo",
                       "70 60 0:30 / / rw - ext4 /dev/sdz rw\n" + each.elsewhere);
            write_file(dir + "/proc/" + ended + "/mountinfo", "not a table\n");
            std::vector<FakeNode> nodes = machine();
            node(nodes, "/dev/dm-0").content = fat32_boot_sector(each.in_use);
            // The node's answer to a claim; no BLKFLSBUF error is set, so the result rests on the
            // state read from the other table and the boot sector.
            node(nodes, "/dev/dm-0").exclusive_error = EBUSY;  // held by the filesystem there
            fake_system_use(nodes);
            // Our own table has the root alone, so dm-0 has no mount here and the flush has to
            // look at the other processes under dir/proc.
            use_table(ROOT_LINE, dir + "/sys");
            EXPECT_EQ(flush("/dev/dm-0"), each.result);
        }
    }
}

}  // namespace

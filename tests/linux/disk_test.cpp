// What tarnu-eject knows of a disk, from fixture trees as the kernel lays
// them out (sysfs's links into the device tree, /proc's links to files):
// the whole disk of a partition, whether it is pulled by hand, its name,
// and what uses it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "linux/fixture.h"
#include "platform/linux/disk/disk.h"
#include "platform/linux/disk/disk_users.h"
#include "platform/linux/text/line_reader.h"

namespace {

// Runs a shell command and records a failure with its text if the status is not 0. The ASSERT
// returns from here only, not from the caller. Callers put paths in single quotes, so a path may
// hold spaces but no single quote.
void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// sysfs as the kernel lays it out: devices/ holds each disk's directory
// with its partitions inside; dev/block/M:m and block/NAME link there.
class DiskTree : public WithTempDir {
protected:
    void SetUp() override
    {
        // The base class comes first, because the paths below are built from its dir.
        WithTempDir::SetUp();
        sysfs = dir + "/sys";
        run("mkdir -p '" + sysfs + "/dev/block' '" + sysfs + "/block'");
    }
    // A disk under 'bus' (a path below devices/), with vendor and model
    // where given, 'sectors' of 512 bytes.
    std::string disk(const std::string& bus, const std::string& name, const std::string& number,
                     const std::string& vendor, const std::string& model, const std::string& removable = "0",
                     const std::string& sectors = "131072")
    {
        // Two directories matter: 'device' is the hardware's, with vendor, model and delete, and
        // 'at' is the block device's below it, with size, dev and the partitions. The second is
        // returned, for partition() to build in. Two disks in one test need different 'bus' paths,
        // or they would share the first.
        const std::string device = sysfs + "/devices/" + bus + "/target0:0:0/0:0:0:0";
        const std::string at = device + "/block/" + name;
        run("mkdir -p '" + at + "/holders'");
        node(at, name, number);
        write_file(at + "/size", sectors + "\n");
        write_file(at + "/removable", removable + "\n");
        // Without a vendor neither file is written, and a model given alone is ignored.
        if (!vendor.empty()) {
            write_file(device + "/vendor", vendor + "\n");
            write_file(device + "/model", model + "\n");
        }
        write_file(device + "/delete", "");
        // Leads from the block directory back up to the hardware's, where vendor and model are. ln
        // fails on a link that exists, so a disk name can be used once in a test.
        run("ln -s '" + device + "' '" + at + "/device'");
        run("ln -s '" + at + "' '" + sysfs + "/block/" + name + "'");
        return at;
    }
    // Takes the path that disk() returned and builds the partition inside it. Only whole disks get
    // a link in block, so a partition is reached by its number or through its disk.
    void partition(const std::string& disk_at, const std::string& name, const std::string& number)
    {
        const std::string at = disk_at + "/" + name;
        run("mkdir -p '" + at + "/holders'");
        node(at, name, number);
        // The number is 1 for sdb2 as well, so no test here can rely on it.
        write_file(at + "/partition", "1\n");
    }
    // Gives a directory its number and name, and links dev/block to it. Following the link of 8:17
    // ends in .../block/sdb/sdb1, whose parent is the whole disk.
    void node(const std::string& at, const std::string& name, const std::string& number)
    {
        write_file(at + "/dev", number + "\n");
        write_file(at + "/uevent", "MAJOR=x\nMINOR=y\nDEVNAME=" + name + "\n");
        run("ln -s '" + at + "' '" + sysfs + "/dev/block/" + number + "'");
    }
    // Fills 'found', which partitions() and the tests then read; each call replaces the last
    // answer.
    int find(dev_t device)
    {
        return find_disk(sysfs.c_str(), device, &found);
    }
    // A set, so that the order in which the directory is read does not matter.
    std::set<std::string> partitions() const
    {
        std::set<std::string> names;
        for (int i = 0; i < found.partition_count; ++i) {
            names.insert(found.partition_names[i]);
        }
        return names;
    }
    std::string sysfs;
    Disk found{};
};

TEST_F(DiskTree, APartitionOrTheDiskGivesTheWholeDiskWithItsPartitions)
{
    const std::string sdb = disk("pci0/usb2/2-1/2-1:1.0/host2", "sdb", "8:16", "QEMU", "QEMU HARDDISK");
    partition(sdb, "sdb1", "8:17");
    partition(sdb, "sdb2", "8:18");
    // The search starts from a partition, from the disk and from the other partition, and must end
    // at 8:16 with both partitions each time.
    for (const dev_t device : {makedev(8, 17), makedev(8, 16), makedev(8, 18)}) {
        ASSERT_EQ(find(device), 0);
        EXPECT_STREQ(found.name, "sdb");
        EXPECT_EQ(found.device, makedev(8, 16));
        EXPECT_EQ(partitions(), (std::set<std::string>{"sdb1", "sdb2"}));
        EXPECT_TRUE(disk_contains(&found, makedev(8, 18)));
        EXPECT_FALSE(disk_contains(&found, makedev(8, 19)));
    }
    // No dev/block entry was made for this number.
    EXPECT_EQ(find(makedev(8, 32)), ENODEV);
    EXPECT_EQ(find(makedev(0, 45)), ENODEV);  // a memory filesystem's number
}

// Whether a disk is pulled by hand, as lsblk's RM and HOTPLUG say, and its
// TRAN: trees laid out as the kernel lays out each kind of drive (levels as
// device_levels takes them), a SCSI host's driver where it tells SATA from
// parallel ATA.
TEST_F(DiskTree, ADiskIsPulledByHandAsLsblkTellsIt)
{
    // A level is written as its name, its subsystem, then a word such as removable, fixed or
    // unknown, and for a card SD or MMC; what is absent is left out. Rows come in near pairs that
    // turn on one such word: a USB port that is unknown counts as pulled by hand and a fixed one
    // does not, SD does and MMC does not. The DVD drive is the one row where 'removable' and
    // 'hotplug' differ: its medium comes out, the drive does not.
    const struct {
        const char* kind;
        std::vector<std::string> levels;
        const char* name;
        const char* medium_removable;
        bool removable;
        bool hotplug;
        const char* transport;
        // Set in the rows with an ata level: ahci has to give "sata" and pata_via "ata".
        const char* host_driver;  // host0's, where given
    } cases[] = {
        {"a USB card reader",
         {"pci0000:00", "0000:00:14.0|pci", "usb2|usb|unknown", "2-1|usb|removable", "2-1:1.0|usb",
          "host2|scsi", "target2:0:0|scsi", "2:0:0:0|scsi"},
         "sdb",
         "1",
         true,
         true,
         "usb",
         nullptr},
        {"a UAS SSD",
         {"pci0000:00", "0000:00:14.0|pci", "usb2|usb|unknown", "2-2|usb|removable", "2-2:1.0|usb",
          "host3|scsi", "target3:0:0|scsi", "3:0:0:0|scsi"},
         "sdc",
         "0",
         true,
         true,
         "usb",
         nullptr},
        {"a USB disk on a hub that tells nothing",
         {"pci0000:00", "0000:00:14.0|pci", "usb2|usb|unknown", "2-3|usb|unknown", "2-3:1.0|usb",
          "host4|scsi"},
         "sdd",
         "0",
         true,
         true,
         "usb",
         nullptr},
        {"a USB disk wired in (its port fixed)",
         {"pci0000:00", "0000:00:14.0|pci", "usb1|usb|unknown", "1-5|usb|fixed", "1-5:1.0|usb", "host5|scsi"},
         "sde",
         "0",
         false,
         false,
         "usb",
         nullptr},
        {"an SD card in a built-in reader",
         {"pci0000:00", "0000:00:1c.0|pci", "0000:02:00.0|pci", "mmc_host", "mmc0", "mmc0:aaaa|mmc||SD"},
         "mmcblk0",
         "0",
         true,
         true,
         "mmc",
         nullptr},
        {"an eMMC",
         {"platform", "fe310000.mmc|platform", "mmc_host", "mmc1", "mmc1:0001|mmc||MMC"},
         "mmcblk1",
         "0",
         false,
         false,
         "mmc",
         nullptr},
        {"an NVMe drive in a Thunderbolt enclosure",
         {"pci0000:00", "0000:00:07.0|pci", "0000:05:00.0|pci|removable", "0000:06:01.0|pci|removable",
          "0000:07:00.0|pci|removable", "nvme", "nvme0|nvme"},
         "nvme0n1",
         "0",
         true,
         true,
         "nvme",
         nullptr},
        {"a FireWire disk",
         {"pci0000:00", "0000:00:1e.0|pci", "fw1|firewire", "fw1.0|firewire", "host6|scsi"},
         "sdf",
         "0",
         true,
         true,
         "sbp",
         nullptr},
        {"a SATA SSD",
         {"pci0000:00", "0000:00:17.0|pci", "ata1", "host0|scsi", "target0:0:0|scsi"},
         "sda",
         "0",
         false,
         false,
         "sata",
         "ahci"},
        {"a SATA port marked external",
         {"pci0000:00", "0000:00:17.0|pci", "ata2", "host0|scsi", "target1:0:0|scsi",
          "1:0:0:0|scsi|removable"},
         "sdg",
         "0",
         true,
         true,
         "sata",
         "ahci"},
        {"a DVD drive on parallel ATA",
         {"pci0000:00", "0000:00:1f.1|pci", "ata3", "host0|scsi", "target0:0:0|scsi", "0:0:0:0|scsi"},
         "sr0",
         "1",
         true,
         false,
         "ata",
         "pata_via"},
        {"an internal NVMe drive",
         {"pci0000:00", "0000:00:1d.0|pci", "0000:03:00.0|pci", "nvme", "nvme1|nvme"},
         "nvme1n1",
         "0",
         false,
         false,
         "nvme",
         nullptr},
        {"a virtio disk, which lsblk names no transport",
         {"pci0000:00", "0000:00:02.0|pci", "virtio1|virtio"},
         "vda",
         "0",
         false,
         false,
         "",
         nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kind);
        // Rows share levels such as pci0000:00, so the last row's tree is removed before the next
        // is laid out.
        run("rm -rf '" + sysfs + "/devices'");
        const std::string at = device_levels(sysfs, test.levels, test.name, test.medium_removable);
        if (test.host_driver != nullptr) {
            // Cuts the path just after host0: the match begins at the slash before it, and
            // "/host0" is 6 characters, so .../ata1/host0/target0:0:0/... becomes .../ata1/host0.
            // A row that names a driver must therefore have a host0 level with another below it.
            const std::string host = at.substr(0, at.find("/host0/") + 6);
            run("mkdir -p '" + host + "/scsi_host/host0'");
            write_file(host + "/scsi_host/host0/proc_name", std::string(test.host_driver) + "\n");
        }
        // Only the name is filled in and the device number stays 0, so the answers below have to
        // be found from the name.
        Disk disk{};
        std::snprintf(disk.name, sizeof disk.name, "%s", test.name);
        EXPECT_EQ(disk_is_removable(sysfs.c_str(), &disk), test.removable);
        // The medium is asked about apart from the disk: the UAS SSD has a fixed medium and is
        // still pulled by hand.
        EXPECT_EQ(disk_medium_is_removable(sysfs.c_str(), &disk), std::string(test.medium_removable) == "1");
        EXPECT_EQ(disk_is_hotplug(sysfs.c_str(), &disk), test.hotplug);
        DiskAttachment attachment;
        disk_attachment(sysfs.c_str(), &disk, &attachment);
        // Where there is no transport to name, as for the virtio disk, the answer is an empty
        // string.
        EXPECT_STREQ(attachment.transport, test.transport);
    }
}

TEST_F(DiskTree, ADiskIsNamedByVendorModelAndDecimalSize)
{
    // Vendor and model are padded with spaces, which must not reach the text. The default 131072
    // sectors of 512 bytes are 67108864 bytes, shown as 67.1 MB.
    disk("pci0/usb2/2-1/host2", "sdb", "8:16", "QEMU    ", "QEMU HARDDISK   ");
    // With no vendor or model the size stands alone, without a comma. 1953525168 sectors are
    // 1000204886016 bytes, shown as 1.0 TB.
    disk("pci0/virtio1", "vda", "254:0", "", "", "0", "1953525168");
    char text[256];
    ASSERT_EQ(find(makedev(8, 16)), 0);
    describe_disk(sysfs.c_str(), &found, text, sizeof text);
    EXPECT_STREQ(text, "QEMU QEMU HARDDISK, 67.1 MB");
    ASSERT_EQ(find(makedev(254, 0)), 0);
    describe_disk(sysfs.c_str(), &found, text, sizeof text);
    EXPECT_STREQ(text, "1.0 TB");
    // Units step by 1000, and bytes have no decimal. 999949 is the last value that rounds to 999.9
    // kB, as 999950 would round up to 1000.0. ~0ULL is the largest 64-bit count and shows that the
    // steps reach EB.
    for (const auto& [bytes, shown] :
         {std::pair{0ULL, "0 B"}, std::pair{999ULL, "999 B"}, std::pair{1000ULL, "1.0 kB"},
          std::pair{999949ULL, "999.9 kB"}, std::pair{~0ULL, "18.4 EB"}}) {
        format_size(bytes, text, sizeof text);
        EXPECT_STREQ(text, shown) << bytes;
    }
}

TEST_F(DiskTree, AHolderIsNamedWithWhatTakesItApart)
{
    const std::string sdb = disk("pci0/usb2/2-1/host2", "sdb", "8:16", "QEMU", "STICK");
    partition(sdb, "sdb1", "8:17");
    partition(sdb, "sdb2", "8:18");
    ASSERT_EQ(find(makedev(8, 16)), 0);
    DiskHolder holder;
    // Starts as true, so that the false expected below has to come from the call. Both partitions
    // have an empty holders directory at this point, which is no error.
    bool held = true;
    EXPECT_EQ(find_disk_holder(sysfs.c_str(), &found, &holder, &held), 0);
    EXPECT_FALSE(held);

    struct Case {
        const char* device;
        const char* name;
        const char* uuid;
        HolderKind kind;
        const char* shown;
        const char* group;
    };
    // The start of the uuid decides the kind: CRYPT- is encryption, LVM- a logical volume, and an
    // empty one plain device mapper. In an LVM name a doubled dash stands for a dash and a single
    // one parts group from volume, so my--vg-data gives the group my-vg, while the shown name
    // stays as device mapper has it.
    for (const Case& c : {Case{"dm-0", "stick", "CRYPT-LUKS2-0123-stick", HOLDER_ENCRYPTED, "stick", ""},
                          Case{"dm-1", "my--vg-data", "LVM-abc", HOLDER_LVM, "my--vg-data", "my-vg"},
                          Case{"dm-2", "plain", "", HOLDER_MAPPER, "plain", ""},
                          Case{"md127", nullptr, nullptr, HOLDER_RAID, "md127", ""}}) {
        // Empties sdb2's holders first, so that each case finds its own holder and not the one
        // before.
        run("rm -rf '" + sdb + "/sdb2/holders' && mkdir '" + sdb + "/sdb2/holders'");
        run("mkdir -p '" + sdb + "/sdb2/holders/" + c.device + "'");
        // md127 gets no dm directory, so it has no mapped name and is shown by its device name.
        if (c.name != nullptr) {
            run("mkdir -p '" + sysfs + "/block/" + c.device + "/dm'");
            write_file(sysfs + "/block/" + c.device + "/dm/name", std::string(c.name) + "\n");
            write_file(sysfs + "/block/" + c.device + "/dm/uuid", std::string(c.uuid) + "\n");
        }
        ASSERT_EQ(find_disk_holder(sysfs.c_str(), &found, &holder, &held), 0) << c.device;
        ASSERT_TRUE(held) << c.device;
        EXPECT_EQ(holder.kind, c.kind) << c.device;
        // The partition that is held, not the disk that was asked about.
        EXPECT_STREQ(holder.held, "sdb2");
        EXPECT_STREQ(holder.name, c.shown);
        EXPECT_STREQ(holder.group, c.group);
    }
}

// /proc as the kernel shows it, its links leading to the fixture's own
// files: a filesystem stands for the disk's, so that nothing real is asked.
class ProcTree : public WithTempDir {
protected:
    void SetUp() override
    {
        WithTempDir::SetUp();
        proc = dir + "/proc";
        on_disk = dir + "/stick";
        run("mkdir -p '" + proc + "' '" + on_disk + "'");
        write_file(on_disk + "/file", "data");
        struct stat status;
        // Everything in the fixture lies on one filesystem, proc included, and its real device
        // number plays the disk's. A link to any place in the fixture would therefore count as
        // use, which is why process() points elsewhere.
        ASSERT_EQ(stat(on_disk.c_str(), &status), 0);
        device = status.st_dev;
        // A mount table of one entry with the fixture's device number. The tests pass it with an
        // empty Disk, so a match can come only through this entry.
        mounts.count = 1;
        mounts.pool_used = 0;
        mounts.mounts[0] = DiskMount{30, device, device, NOT_KEPT};
    }
    // Makes a process that does not use the disk: nothing open, nothing mapped, and its links
    // leading away. A test then changes one thing, which is the only reason for that process to be
    // found. It must run before the test adds to fd or replaces a link.
    void process(int pid, const std::string& command)
    {
        const std::string at = proc + "/" + std::to_string(pid);
        run("mkdir -p '" + at + "/fd'");
        write_file(at + "/comm", command + "\n");
        // Elsewhere: /dev is a filesystem of its own wherever the fixture is.
        run("ln -s /dev '" + at + "/cwd' && ln -s /dev '" + at + "/root' && ln -s /dev/null '" + at +
            "/exe'");
        write_file(at + "/maps", "");
    }
    std::string at(int pid) const
    {
        return proc + "/" + std::to_string(pid);
    }
    std::string proc;
    std::string on_disk;
    dev_t device = 0;
    DiskMounts mounts;
};

TEST_F(ProcTree, EveryProcessUsingTheFilesystemIsNamedWithHow)
{
    process(100, "bash");
    // cwd already links to a directory, so -n is needed beside -f: without it ln would follow the
    // link and try to make the new one inside /dev.
    run("ln -sfn '" + on_disk + "' '" + at(100) + "/cwd'");
    process(101, "cp");
    run("ln -s '" + on_disk + "/file' '" + at(101) + "/fd/3'");
    // An open file elsewhere beside the one on the disk; the process is still named for fd/3.
    run("ln -s /dev/null '" + at(101) + "/fd/0'");
    process(102, "player");
    char maps[512];
    // maps writes device numbers in hexadecimal, so 8:17 would read 08:11. Only the middle line
    // has the fixture's number; the others are a file on another device and a mapping with no
    // file.
    std::snprintf(maps, sizeof maps,
                  "55d0-55d1 r--p 00000000 fd:01 123 /usr/bin/player\n"
                  "7f00-7f01 r--p 00001000 %02x:%02x 4567 %s/file\n"
                  "7ffe-7fff rw-p 00000000 00:00 0 [stack]\n",
                  major(device), minor(device), on_disk.c_str());
    write_file(at(102) + "/maps", maps);
    process(103, "chrooted");
    run("ln -sfn '" + on_disk + "' '" + at(103) + "/root'");
    // Left as process() made it, so it must be missing from the result.
    process(104, "elsewhere");
    // Names in /proc that are not numbers, and so not processes.
    run("mkdir -p '" + proc + "/self' '" + proc + "/sys'");

    static DiskUsers users;
    const Disk disk{};  // no device node of it open
    ASSERT_EQ(find_disk_users(proc.c_str(), &disk, &mounts, &users), 0);
    std::set<std::string> named;
    for (int i = 0; i < users.count; ++i) {
        // Joins pid, command and kind of use into one string, so that a single comparison checks
        // all three whatever the order.
        named.insert(std::to_string(users.users[i].pid) + " " + users.users[i].command + " " +
                     users.users[i].how);
    }
    EXPECT_EQ(named, (std::set<std::string>{"100 bash working directory", "101 cp open file",
                                            "102 player mapped file", "103 chrooted root directory"}));
}

TEST_F(ProcTree, ASwapFileOnTheFilesystemIsFoundByItsEscapedName)
{
    run("touch '" + on_disk + "/swap file'");
    Disk disk{};
    char name[256];
    // A table with its heading only: the heading must not be taken for a swap file. 'swap' starts
    // as true, so the call has to clear it.
    write_file(dir + "/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    bool swap = true;
    EXPECT_EQ(find_disk_swap((dir + "/swaps").c_str(), &disk, &mounts, name, sizeof name, &swap), 0);
    EXPECT_FALSE(swap);
    // The first file does not exist and must be passed over without an error. The second is
    // written as the kernel writes it, with \040, the octal code of a space; it has to be decoded
    // before the file can be looked up.
    write_file(dir + "/swaps",
               "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
               "/nowhere/swap                           file\t\t1024\t\t0\t\t-2\n" +
                   on_disk + "/swap\\040file                 file\t\t1024\t\t0\t\t-3\n");
    ASSERT_EQ(find_disk_swap((dir + "/swaps").c_str(), &disk, &mounts, name, sizeof name, &swap), 0);
    ASSERT_TRUE(swap);
    // The name comes back decoded, with a real space in it.
    EXPECT_EQ(std::string(name), on_disk + "/swap file");
}

TEST_F(WithTempDir, ALineLongerThanTheReaderIsCutAndTheNextOneFollows)
{
    const std::string path = dir + "/lines";
    // Four lines for four cases: 100 characters too long, short, exactly as long as the reader
    // holds, and a last one with no newline.
    write_file(path, std::string(LINE_READER_SIZE + 100, 'x') + "\nsecond\n" +
                         std::string(LINE_READER_SIZE, 'y') + "\nlast");
    static LineReader reader;
    ASSERT_EQ(line_reader_open(&reader, path.c_str()), 0);
    const char* line = line_reader_next(&reader);
    ASSERT_NE(line, nullptr);
    // The 100 characters over the limit are dropped; they must not come back as a line of their
    // own, so the next call gives "second".
    EXPECT_EQ(std::string(line), std::string(LINE_READER_SIZE, 'x'));
    line = line_reader_next(&reader);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "second");
    line = line_reader_next(&reader);
    ASSERT_NE(line, nullptr);
    // A line that just fits comes back whole. Its newline is still to be read at that point and
    // must not turn into an empty line before "last".
    EXPECT_EQ(std::string(line), std::string(LINE_READER_SIZE, 'y'));
    line = line_reader_next(&reader);
    ASSERT_NE(line, nullptr);
    // The end of the file closes a line as a newline does; only the call after it gives null.
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(line_reader_next(&reader), nullptr);
    line_reader_close(&reader);
}

}  // namespace

// Every step and stop of tarnu-eject as root, against a scripted machine:
// a USB stick sdb with partitions sdb1 (at /media/a) and sdb2 (at
// /media/b), sysfs and /proc as fixture trees, and the kernel's acts
// (flush, unmount, claim, sysfs writes, the SCSI stop) logged by the
// scripted kernel.  Each row changes one thing and gives the exact lines,
// the status and the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "app/eject/eject_run.h"
#include "linux/fake_system.h"
#include "linux/fixture.h"
#include "linux/scripted_bus.h"
#include "options/options.h"
#include "platform/linux/bus/dbus_client.h"
#include "platform/linux/text/shown_name.h"

namespace {

// These numbers and the "major:minor" texts written into sysfs and the mount table have to say the
// same thing: sdb is makedev(8, 16) here and "8:16" in SetUp(). Change one and the scripted kernel
// and the fixture files describe two different disks.
const dev_t SDB = makedev(8, 16);
const dev_t SDB1 = makedev(8, 17);
const dev_t SDB2 = makedev(8, 18);
const dev_t SDC = makedev(8, 32);
// A device node has two numbers: that of the filesystem it lies on, given here, and that of the
// device it stands for. The node rows below therefore read DEVTMPFS first, then SDB, SDB1 and so
// on; a directory or regular file has 0 in the second place.
const dev_t DEVTMPFS = makedev(0, 5);

// Parents are made as needed and a directory that exists already is no error. A real failure
// throws std::filesystem::filesystem_error, which gtest reports as a failure of the running test.
void make_directories(std::initializer_list<std::string> paths)
{
    for (const std::string& path : paths) {
        std::filesystem::create_directories(path);
    }
}

// The command goes through the shell, so callers put single quotes around each path. ASSERT_EQ in
// a helper returns from the helper alone: a command that fails marks the test failed, but the
// caller goes on.
void run_command(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened gives "", the same as an empty one, so a comparison with "" does
// not prove that the file was written. Reading by count keeps NUL bytes in the text.
std::string slurp(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, count);
        }
        std::fclose(file);
    }
    return text;
}

// What one call of eject() gave: the status eject_names() returned, and all it wrote to
// descriptors 1 and 2, collected through files in the temporary directory.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// SetUp() builds the machine, a test then changes table, nodes, scripted or the files under sys
// and proc, and eject() hands the result to the scripted kernel and runs the program's own entry
// point on it. A change takes effect at the next eject(), which passes the table and the nodes on
// afresh, so one test can run several ejects on the same fixture.
class EjectSteps : public WithTempDir {
public:
    using WithTempDir::dir;
    // Called by gtest before each test and again by hand, after TearDown(), by tests that need a
    // new machine for each row. It has to put back whatever a row may have changed: table and
    // nodes are assigned whole, and the trees are built in the directory that WithTempDir
    // provides.
    void SetUp() override
    {
        WithTempDir::SetUp();
        // Has to come before disk(), which appends a script of its own. Without it the scripts of
        // an earlier row would run again in the next one.
        scripted.clear();
        sys = dir + "/sys";
        proc = dir + "/proc";
        make_directories({sys + "/dev/block", sys + "/block", proc});
        usb = sys + "/devices/pci0000:00/usb1/1-1";
        make_directories({usb});
        // One of the marks of a USB device in this fixture; make_fixed() deletes it when the disk
        // is to be on no USB bus.
        write_file(usb + "/idVendor", "46f4\n");
        write_file(usb + "/remove", "");
        // disk() returns the disk's own directory, and the partitions are made inside it, as sysfs
        // nests them. The directory has to exist first.
        const std::string sdb = disk("1-1:1.0/host0/target0:0:0/0:0:0:0", "sdb", "8:16");
        partition(sdb, "sdb1", "8:17");
        partition(sdb, "sdb2", "8:18");
        // A header with no line below it: no swap area is in use. The swap row replaces this file
        // with one that lists /dev/sdb2.
        write_file(dir + "/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
        write_file(dir + "/meminfo", "Dirty: 0 kB\n");
        // The mount ids 40 and 41 are repeated in the nodes of /media/a and /media/b below. They
        // have to agree: where the node has another id than the table, the run stops with "another
        // filesystem is mounted over it".
        table = ROOT_LINE + options_line(40, "8:17", "/media/a", "vfat", "rw", "rw", "/dev/sdb1") +
                options_line(41, "8:18", "/media/b", "ext4", "rw", "rw", "/dev/sdb2");
        // The order counts: two tests take out /media/a by its position, nodes.begin() + 2. A node
        // put in before it would make them erase something else.
        nodes = {
            {"/", S_IFDIR, ROOT, 0, 21},
            {"/media", S_IFDIR, ROOT, 0, 21},
            {"/media/a", S_IFDIR, SDB1, 0, 40},
            {"/media/b", S_IFDIR, SDB2, 0, 41},
            {"/dev/sdb", S_IFBLK, DEVTMPFS, SDB, 2},
            {"/dev/sdb1", S_IFBLK, DEVTMPFS, SDB1, 2},
            {"/dev/sdb2", S_IFBLK, DEVTMPFS, SDB2, 2},
        };
    }

    // A disk under the USB device, with its delete file and removable flag.
    std::string disk(const std::string& below_usb, const std::string& name, const std::string& number)
    {
        // The same disk is reached by several paths: this long one, sys/block/<name> and
        // sys/dev/block/<number>. The last two are links, so a file written or removed through one
        // path changes for the others too.
        const std::string device = usb + "/" + below_usb;
        const std::string at = device + "/block/" + name;
        make_directories({at + "/holders"});
        node(at, name, number);
        // sysfs counts in sectors of 512 bytes whatever the disk's own sector size: 131072 * 512 =
        // 67108864 bytes, which the messages show as 67.1 MB.
        write_file(at + "/size", "131072\n");
        write_file(at + "/removable", "1\n");
        write_file(device + "/vendor", "QEMU\n");
        write_file(device + "/model", "STICK\n");
        // Its presence is what gives the disk a power-off here: the row that removes it expects
        // "has no power-off (not a SCSI disk)" and still ends with EJECT_OK.
        write_file(device + "/delete", "");
        // With the link on the next line this makes sys/block/sdb/device/delete lead to the file
        // just written. That is the path the expected logs name and the one the script below
        // watches.
        std::filesystem::create_symlink(device, at + "/device");
        std::filesystem::create_symlink(at, sys + "/block/" + name);
        // The kernel takes the disk away once it is deleted.
        scripted.push_back([this, name] {
            // Taking away the link in sys/block is enough for the disk to count as gone; the
            // directories and the link in sys/dev/block stay. A row that wants another outcome
            // pushes a script for the same path, which runs after this one and, as those rows'
            // results show, replaces it.
            fake_system_on_write(sys + "/block/" + name + "/device/delete", 0,
                                 [this, name] { unlink((sys + "/block/" + name).c_str()); });
        });
        return at;
    }
    void partition(const std::string& disk_at, const std::string& name, const std::string& number)
    {
        // The partition's directory lies in the disk's, and its holders directory starts empty;
        // mapper() puts a link into that of sdb2. The file "partition" says 1 for both partitions,
        // so tests cannot tell them apart by it.
        const std::string at = disk_at + "/" + name;
        make_directories({at + "/holders"});
        node(at, name, number);
        write_file(at + "/partition", "1\n");
    }
    void node(const std::string& at, const std::string& name, const std::string& number)
    {
        // The number is to be had from this file or from the link's name below. MAJOR and MINOR in
        // uevent are letters on purpose of the fixture: nothing can take the number from there,
        // while DEVNAME does carry the name under /dev.
        write_file(at + "/dev", number + "\n");
        write_file(at + "/uevent", "MAJOR=x\nMINOR=y\nDEVNAME=" + name + "\n");
        // create_symlink() throws when the link exists, so each number can be given to one device
        // per SetUp().
        std::filesystem::create_symlink(at, sys + "/dev/block/" + number);
    }
    // A process of /proc whose working directory the scripted kernel
    // finds at 'device' on mount 'mount_id'.
    void process(int pid, const std::string& command, dev_t device, unsigned mount_id)
    {
        // The fd directory and maps stay empty, so the working directory is the process's one use
        // of a filesystem. A test that wants an open descriptor uses opener().
        const std::string at = proc + "/" + std::to_string(pid);
        make_directories({at + "/fd"});
        write_file(at + "/comm", command + "\n");
        write_file(at + "/maps", "");
        // Nothing is created at cwd on disk; the scripted kernel alone answers for it. Both the
        // device and the mount id are given because either can show a use: 0:49 with mount id 41
        // counts as a use of /media/b, and so does sdb2's number with the foreign mount id 990.
        nodes.push_back({at + "/cwd", S_IFDIR, device, 0, mount_id});
    }
    // A device-mapper device dm-0 on sdb2, with its name and uuid.
    void mapper(const std::string& name, const std::string& uuid)
    {
        // The volume's kind is told from the start of its uuid: "CRYPT-" leads to the advice to
        // run cryptsetup, "LVM-" to the one with vgchange. For LVM the group comes out of the
        // name, where a doubled hyphen stands for one: "my--vg-data" is group "my-vg", volume
        // "data".
        const std::string dm = sys + "/devices/virtual/block/dm-0";
        run_command("mkdir -p '" + dm + "/dm' '" + dm + "/holders'");
        node(dm, "dm-0", "254:0");
        // The link in the holders directory of 8:18 is what ties dm-0 to sdb2. The link in
        // sys/block has to be made before the two writes below, which go through it.
        run_command("ln -s '" + dm + "' '" + sys + "/block/dm-0' && ln -s '" + dm + "' '" + sys +
                    "/dev/block/8:18/holders/dm-0'");
        nodes.push_back({"/dev/dm-0", S_IFBLK, DEVTMPFS, makedev(254, 0), 2});
        write_file(sys + "/block/dm-0/dm/name", name + "\n");
        write_file(sys + "/block/dm-0/dm/uuid", uuid + "\n");
    }
    // Loop device loop0 attached to 'backing': a node of the stick's, or
    // a file on the filesystem of 'filesystem'; mounted at /media/img when
    // 'mounted'.
    void loop(const std::string& backing, dev_t filesystem, bool mounted)
    {
        const std::string at = sys + "/devices/virtual/block/loop0";
        make_directories({at + "/loop", at + "/holders"});
        node(at, "loop0", "7:0");
        write_file(at + "/ro", "0\n");
        write_file(at + "/loop/backing_file", backing + "\n");
        std::filesystem::create_symlink(at, sys + "/block/loop0");
        nodes.push_back({"/dev/loop0", S_IFBLK, DEVTMPFS, makedev(7, 0), 2});
        // 0 when 'backing' is a device node: then the path in backing_file says what the loop
        // device lies on. For an image file it is the number of the filesystem that holds the
        // file. It has to be set before the next push_back, while back() is still loop0.
        nodes.back().loop_backing = filesystem;
        if (filesystem != 0) {
            nodes.push_back({backing, S_IFREG, filesystem, 0, 41});
        }
        // The table line and the node share mount id 60 and device 7:0, so the loop device's mount
        // is found just as the stick's are.
        if (mounted) {
            table += options_line(60, "7:0", "/media/img", "ext4", "rw", "rw", "/dev/loop0");
            nodes.push_back({"/media/img", S_IFDIR, makedev(7, 0), 0, 60});
        }
    }
    // A process of /proc with 'node' open as its descriptor 3, which the
    // scripted kernel finds to be block device 'device'.
    void opener(int pid, const std::string& command, const std::string& node, dev_t device)
    {
        // The process itself sits on the root filesystem, so the descriptor is all that ties it to
        // a disk.
        process(pid, command, ROOT, 21);
        const std::string fd = proc + "/" + std::to_string(pid) + "/fd/3";
        // The link's text may be any name of the device, such as /dev/disk/by-label/CARD; what
        // counts is the device number the scripted kernel gives for the descriptor on the next
        // line.
        std::filesystem::create_symlink(node, fd);
        nodes.push_back({fd, S_IFBLK, DEVTMPFS, device, 2});
    }
    // The stick as a fixed disk: not removable, on a bus of no USB.
    void make_fixed()
    {
        // The removable flag is cleared and the USB marks go as well, since a USB disk may report
        // 0 here and still be one that is pulled out.
        write_file(usb + "/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sdb/removable", "0\n");
        // ata1 is a link to usb1, so the same directories are seen under a second path, and
        // sys/block/sdb is pointed at that path. The steps are joined with &&: the first that
        // fails stops the rest and run_command() reports it. The link in sys/dev/block keeps the
        // old path.
        run_command("ln -s usb1 '" + sys + "/devices/pci0000:00/ata1' && rm '" + sys +
                    "/block/sdb' && ln -s '" + sys +
                    "/devices/pci0000:00/ata1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sdb' '" + sys +
                    "/block/sdb' && rm '" + usb + "/idVendor'");
    }
    // The reference points into the vector, so it holds until the next push_back or erase on
    // nodes. Of two nodes with one path the first is returned.
    FakeNode& find(const std::string& path)
    {
        for (FakeNode& each : nodes) {
            if (each.path == path) {
                return each;
            }
        }
        // The failure is recorded without ending the test; the first node is returned so that the
        // caller has something to write to.
        ADD_FAILURE() << "no node " << path;
        return nodes[0];
    }

    Outcome eject(std::vector<std::string> names, bool force = false, bool power_off = true,
                  bool as_root = true)
    {
        // Written anew from the member at each call, so a test that changes 'table' sees it in the
        // next run. What has to happen to the file during a run, such as its removal, must be
        // scripted, or this line would undo it.
        write_file(dir + "/mountinfo", table);
        fake_system_use(nodes);
        fake_system_use_table(dir + "/mountinfo");
        // The scripts run once the table file is written and the nodes are handed over, in the
        // order they were pushed. They stay in the list, so each later eject() runs them again
        // until the test removes them.
        for (const auto& script : scripted) {
            script();
        }
        // Being static, it still holds what the last call left in it, so eject_run_init() has to
        // come first and the paths are set after it.
        static EjectRun run;
        const EjectOptions options = {force, power_off, names.empty()};  // no name: --removable
        eject_run_init(&run, &options);
        // run.paths takes bare pointers, so each path gets a named string that lives until
        // eject_names() has returned. A temporary in place of one of these would leave its pointer
        // dangling at the end of the statement.
        const std::string table_path = dir + "/mountinfo";
        const std::string swaps = dir + "/swaps";
        const std::string meminfo = dir + "/meminfo";
        run.paths.sysfs = sys.c_str();
        run.paths.proc = proc.c_str();
        run.paths.meminfo = meminfo.c_str();
        run.paths.swaps = swaps.c_str();
        run.paths.table = table_path.c_str();
        const std::string bus = "unix:path=" + dir + "/bus,guid=0123";
        run.paths.bus = bus.c_str();
        // These 100 ms appear in the messages as "did not answer within 0.1 s". The wait for the
        // disk to leave sysfs is short too, since some rows keep the disk there and sit the whole
        // wait out.
        run.paths.bus_timeout_ms = 100;
        run.paths.gone_wait_ms = 50;
        std::vector<char*> list;
        for (std::string& name : names) {
            // The pointers lead into 'names', which is taken by value: the strings are this call's
            // own and may be written to.
            list.push_back(&name[0]);
        }
        // What gtest has printed but not yet flushed has to go out before descriptors 1 and 2 are
        // turned to the files; otherwise it would be captured as the program's output.
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved_out = dup(1);
        const int saved_err = dup(2);
        // O_TRUNC empties the file, so a second eject() in one test does not read the lines of the
        // first.
        const int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // as_root is a parameter and does not depend on who runs the test: true takes the route
        // through the kernel calls, false the one through udisks2.
        const int status = eject_names(&run, static_cast<int>(list.size()), list.data(), as_root);
        // Flushed while 1 and 2 still lead to the files. After the dup2 calls below, the text left
        // in the buffers would land in the test's own output and be missing from the outcome.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        close(out);
        close(err);
        // Checked after each run, so the stops and failures in the tables below also prove that
        // their way out closes what was opened.
        EXPECT_EQ(fake_system_open_count(), 0) << "descriptors left open";
        return {status, slurp(dir + "/out"), slurp(dir + "/err")};
    }

    std::string sys;
    std::string proc;
    std::string usb;
    std::string table;
    // What the scripted kernel knows of paths, each with its type, filesystem, device and mount
    // id. Most of these paths do not exist on the test machine.
    std::vector<FakeNode> nodes;
    std::vector<std::function<void()>> scripted;
};

// An array and not a pointer, because a test below uses sizeof on it.
const char SAFE[] = "It is safe to remove /dev/sdb (QEMU STICK, 67.1 MB).\n";

// What the flush of the stick logs: its two filesystems, then each device.
const std::vector<std::string> FLUSH = {
    "BLKFLSBUF /dev/sdb1", "syncfs /media/a", "fsync /media/a",  "fsync /dev/sdb1",    "BLKFLSBUF /dev/sdb2",
    "syncfs /media/b",     "fsync /media/b",  "fsync /dev/sdb2", "BLKFLSBUF /dev/sdb", "fsync /dev/sdb"};
// Once they are unmounted, the devices alone.
const std::vector<std::string> DEVICES_FLUSH = {"BLKFLSBUF /dev/sdb1", "fsync /dev/sdb1",
                                                "BLKFLSBUF /dev/sdb2", "fsync /dev/sdb2",
                                                "BLKFLSBUF /dev/sdb",  "fsync /dev/sdb"};

// The parts are appended in the order given, since the log is compared as a whole, order included.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(EjectSteps, AStickIsFlushedUnmountedClaimedStoppedAndPoweredOff)
{
    const Outcome outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out, std::string("Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n"
                                       "Flushed /dev/sdb again.\nPowered off /dev/sdb.\n") +
                               SAFE);
    EXPECT_EQ(outcome.err, "");
    // The order is the point. The filesystems are flushed while still mounted and unmounted last
    // first. The disk is claimed before the second flush, so nobody can write to it in between.
    // The stop comes before the delete, after which there is no device to send it to, and the USB
    // device goes last.
    EXPECT_EQ(fake_system_log(), joined({FLUSH,
                                         {"umount /media/b", "umount /media/a", "claim /dev/sdb"},
                                         DEVICES_FLUSH,
                                         {"stop /dev/sdb", "write " + sys + "/block/sdb/device/delete 1",
                                          "write " + usb + "/remove 1"}}));
}

// --removable, no name: every removable drive that has a letter, once
// however many letters it has; none is a stop of its own.
TEST_F(EjectSteps, WithoutANameEveryRemovableDriveWithALetterIsEjectedOnce)
{
    const Outcome outcome = eject({});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out, std::string("Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n"
                                       "Flushed /dev/sdb again.\nPowered off /dev/sdb.\n") +
                               SAFE);
}

TEST_F(EjectSteps, WithoutANameAndNoRemovableDriveNothingIsTouched)
{
    make_fixed();
    const Outcome outcome = eject({});
    EXPECT_EQ(outcome.status, EJECT_NO_DISK);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tarnu-eject: no removable drive has a drive letter\n");
    // An empty log: not even the flush was made that the stops on a named disk come after.
    EXPECT_EQ(fake_system_log(), std::vector<std::string>{});
}

TEST_F(EjectSteps, ABindMountIsUnmountedFirstAndNothingMountedIsEjectedToo)
{
    // The bind is the last line of the table, with an id of its own, 42. Mounts are taken down
    // from the end of the table, so it goes before /media/b and /media/a.
    table += options_line(42, "8:17", "/srv/bind", "vfat", "rw", "rw", "/dev/sdb1");
    nodes.push_back({"/srv", S_IFDIR, ROOT, 0, 21});
    nodes.push_back({"/srv/bind", S_IFDIR, SDB1, 0, 42});
    // Named by the bind's mount point, which leads to the same disk. Without the power-off sdb
    // stays in sys/block for the second run below.
    Outcome outcome = eject({"/srv/bind"}, false, false);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out, std::string("Flushed /dev/sdb.\nUnmounted /srv/bind.\nUnmounted /media/b.\n"
                                       "Unmounted /media/a.\nFlushed /dev/sdb again.\n") +
                               SAFE);

    // With the root alone in the table there is nothing to sync or unmount, so both flushes are of
    // the devices only.
    table = ROOT_LINE;
    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out,
              std::string("Flushed /dev/sdb.\nFlushed /dev/sdb again.\nPowered off /dev/sdb.\n") + SAFE);
    EXPECT_EQ(fake_system_log(), joined({DEVICES_FLUSH,
                                         {"claim /dev/sdb"},
                                         DEVICES_FLUSH,
                                         {"stop /dev/sdb", "write " + sys + "/block/sdb/device/delete 1",
                                          "write " + usb + "/remove 1"}}));
}

TEST_F(EjectSteps, EachStopHasItsStatusAndLeavesEverythingMounted)
{
    struct Row {
        const char* what;
        // The changes take the fixture as a parameter because the rows are built once, while each
        // change has to run after its own row's SetUp().
        std::function<void(EjectSteps*)> change;
        int status;
        std::string err;  // its first line
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"a process in /media/a", [](EjectSteps* t) { t->process(100, "bash", SDB1, 40); }, EJECT_BUSY,
         "tarnu-eject: the filesystems of /dev/sdb are in use by 1 process; close it and run it again:\n"},
        {"a process on a btrfs subvolume of the mount: its own number, the mount's id",
         [](EjectSteps* t) { t->process(101, "cp", makedev(0, 49), 41); }, EJECT_BUSY,
         "tarnu-eject: the filesystems of /dev/sdb are in use by 1 process; close it and run it again:\n"},
        {"a process in another mount namespace: another mount id, the same filesystem",
         [](EjectSteps* t) { t->process(103, "tar", SDB2, 990); }, EJECT_BUSY,
         "tarnu-eject: the filesystems of /dev/sdb are in use by 1 process; close it and run it again:\n"},
        {"a file open that tarnu-eject inherited from its shell: the shell alone", [](EjectSteps* t) {
             // Both processes have a directory of the stick in use, yet the message counts one:
             // tarnu-eject leaves its own process out.
             t->process(getppid(), "bash", SDB1, 40); t->process(getpid(), "tarnu-eject", SDB1, 40); }, EJECT_BUSY,
         "tarnu-eject: the filesystems of /dev/sdb are in use by 1 process; close it and run it again:\n"},
        {"a process elsewhere", [](EjectSteps* t) { t->process(102, "sleep", ROOT, 21); }, EJECT_OK, ""},
        {"a mount inside", [](EjectSteps* t) {
             // The tmpfs has nothing to do with the stick's devices; it stops the run because its
             // mount point lies in /media/a, which cannot be unmounted under it.
             t->table += options_line(50, "0:60", "/media/a/x", "tmpfs", "rw", "rw", "tmpfs"); }, EJECT_BUSY,
         "tarnu-eject: cannot unmount /media/a: another filesystem is mounted inside it, at /media/a/x\n"},
        {"an encrypted volume on sdb2", [](EjectSteps* t) { t->mapper("secret", "CRYPT-LUKS2-x"); }, EJECT_HELD,
         "tarnu-eject: /dev/sdb2 holds the open encrypted volume /dev/mapper/secret; 'cryptsetup close secret' closes it\n"},
        {"an LVM volume on sdb2: its group deactivated", [](EjectSteps* t) { t->mapper("my--vg-data", "LVM-x"); },
         EJECT_HELD, "tarnu-eject: /dev/sdb2 holds the active LVM volume /dev/mapper/my--vg-data; "
         "'vgchange -an my-vg' deactivates it\n"},
        {"a loop device over the disk, mounted", [](EjectSteps* t) { t->loop("/dev/sdb", 0, true); }, EJECT_HELD,
         "tarnu-eject: /dev/sdb holds the loop device /dev/loop0, mounted on /media/img; 'umount /dev/loop0' and "
         "'losetup -d /dev/loop0' take it down\n"},
        {"a loop device over a partition (losetup -o into a card's image)",
         [](EjectSteps* t) { t->loop("/dev/sdb1", 0, false); }, EJECT_HELD,
         "tarnu-eject: /dev/sdb1 holds the loop device /dev/loop0; 'losetup -d /dev/loop0' detaches it\n"},
        {"a loop device over an image on sdb2's filesystem, mounted",
         [](EjectSteps* t) { t->loop("/media/b/card.img", SDB2, true); }, EJECT_HELD,
         "tarnu-eject: /dev/sdb2 holds the loop device /dev/loop0, mounted on /media/img; 'umount /dev/loop0' and "
         "'losetup -d /dev/loop0' take it down\n"},
        {"a loop device over an image elsewhere", [](EjectSteps* t) { t->loop("/srv/card.img", ROOT, true); },
         EJECT_OK, ""},
        {"a process with the disk's node open", [](EjectSteps* t) { t->opener(200, "dd", "/dev/sdb", SDB); },
         EJECT_BUSY, "tarnu-eject: /dev/sdb is open in 1 process; close it and run it again:\n"},
        {"a process with another disk's node open",
         [](EjectSteps* t) { t->opener(202, "dd", "/dev/sdc", SDC); }, EJECT_OK, ""},
        {"the system's root", [](EjectSteps* t) { t->find("/").mount_id = 41; }, EJECT_SYSTEM_ROOT,
         "tarnu-eject: /dev/sdb holds the system's root filesystem; it is not ejected\n"},
        {"a swap area", [](EjectSteps* t) {
             write_file(t->dir + "/swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/sdb2 partition 1 0 -2\n"); },
         EJECT_SWAP, "tarnu-eject: /dev/sdb2 on /dev/sdb is in use as swap; 'swapoff /dev/sdb2' stops that\n"},
        {"a fixed disk", [](EjectSteps* t) {
             t->make_fixed(); }, EJECT_FIXED,
         "tarnu-eject: /dev/sdb (QEMU STICK, 67.1 MB) is not a removable drive; --force ejects it anyway\n"},
        {"the processes cannot be listed", [](EjectSteps* t) {
             t->scripted.push_back([t] { fake_system_fail_listing(t->proc, EIO); }); }, EJECT_CHECK_FAILED,
         "tarnu-eject: cannot check the processes: " + std::string() + "PROC: Input/output error\n"},
        {"the swap areas cannot be read", [](EjectSteps* t) {
             // A directory in place of the file can be opened but not read, which gives EISDIR.
             // This tests a failed read, where a missing file would test a failed open.
             run_command("rm '" + t->dir + "/swaps' && mkdir '" + t->dir + "/swaps'"); }, EJECT_CHECK_FAILED,
         "tarnu-eject: cannot check the swap areas: SWAPS: Is a directory\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // gtest has already run SetUp() once and will run TearDown() once more at the end. Calling
        // them in this order keeps the two in pairs: the first TearDown() here ends gtest's
        // SetUp(), and gtest ends the last row's.
        TearDown();
        SetUp();
        row.change(this);
        const Outcome outcome = eject({"/dev/sdb"});
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        std::string expected = row.err;
        // The rows are built before the row's own directory is known, so they hold the words PROC
        // and SWAPS where a path belongs. Just the first occurrence is replaced, and a text
        // without the word is left as it is.
        const auto replace = [&expected](const std::string& from, const std::string& to) {
            const size_t at = expected.find(from);
            if (at != std::string::npos) {
                expected.replace(at, from.size(), to);
            }
        };
        replace("PROC", proc);
        replace("SWAPS", dir + "/swaps");
        // Compares the first line with its newline. When err is empty, find() gives npos, npos + 1
        // is 0 and the result is "", which is what the rows with EJECT_OK expect.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), expected);
        if (row.status == EJECT_OK) {
            // Compares the end of the output with SAFE. sizeof counts the closing NUL: SAFE has 53
            // characters, sizeof gives 54, so the text starts at size - 54 + 1 = size - 53. Output
            // shorter than that makes substr() throw, which fails the test.
            EXPECT_EQ(outcome.out.substr(outcome.out.size() - sizeof SAFE + 1), SAFE);
            continue;
        }
        // The data is flushed first; nothing is unmounted, claimed or written.
        EXPECT_EQ(outcome.out, "Flushed /dev/sdb.\n");
        // In the held rows a device lies on top of the disk and may bring calls of its own, so for
        // them the log is checked by the kind of call in the loop below and not line by line.
        if (row.status != EJECT_HELD) {
            EXPECT_EQ(fake_system_log(), FLUSH);
        }
        for (const std::string& call : fake_system_log()) {
            EXPECT_TRUE(call.compare(0, 6, "syncfs") == 0 || call.compare(0, 5, "fsync") == 0 ||
                        call.compare(0, 9, "BLKFLSBUF") == 0)
                << call;
        }
    }
}

// dd copying the stick, a partition editor: no mount shows them, and the
// claim after the unmounts passes an open that is not exclusive.  Its own
// descriptor (one it inherited) is tarnu-eject's to close.
TEST_F(EjectSteps, AProcessWithADeviceNodeOfTheDiskOpenIsNamed)
{
    opener(200, "dd", "/dev/sdb", SDB);
    opener(201, "fdisk", "/dev/disk/by-label/CARD", SDB1);
    // Three processes have a node of the disk open, but this one is the test's own pid, so the
    // message speaks of 2.
    opener(getpid(), "tarnu-eject", "/dev/sdb", SDB);
    Outcome outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_BUSY);
    EXPECT_EQ(outcome.out, "Flushed /dev/sdb.\n");
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1),
              "tarnu-eject: /dev/sdb is open in 2 processes; close them and run it again:\n");
    const std::string rest = outcome.err.substr(outcome.err.find('\n') + 1);
    EXPECT_NE(rest.find("  200 dd (open device)\n"), std::string::npos) << rest;
    EXPECT_NE(rest.find("  201 fdisk (open device)\n"), std::string::npos) << rest;
    // Together with the two searches above this proves that the list holds those two lines and
    // nothing else, without fixing their order.
    EXPECT_EQ(rest.size(), std::string("  200 dd (open device)\n  201 fdisk (open device)\n").size()) << rest;
    EXPECT_EQ(fake_system_log(), FLUSH);

    // With a file on the stick open too, its filesystems are in use.
    TearDown();
    SetUp();
    opener(200, "dd", "/dev/sdb", SDB);
    // One process has the node open and the other a directory in /media/a. The message about the
    // filesystems is the one given, and its count of 2 takes in both.
    process(100, "bash", SDB1, 40);
    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_BUSY);
    EXPECT_EQ(
        outcome.err.substr(0, outcome.err.find('\n') + 1),
        "tarnu-eject: the filesystems of /dev/sdb are in use by 2 processes; close them and run it again:\n");

    // Alone, tarnu-eject's own descriptor stops nothing.
    TearDown();
    SetUp();
    opener(getpid(), "tarnu-eject", "/dev/sdb", SDB);
    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.err, "");
}

TEST_F(EjectSteps, AStepThatFailsStopsTheRunWithItsStatusAndNeverSaysSafe)
{
    struct Row {
        const char* what;
        std::function<void(EjectSteps*)> change;
        bool force;
        int status;
        std::string out;
        std::string err;  // its first line
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"the first flush fails", [](EjectSteps* t) { t->find("/dev/sdb").fsync_error = EIO; }, false,
         EJECT_FLUSH_FAILED, "", "tarnu-eject: cannot flush /dev/sdb: Input/output error\n"},
        {"a partition's flush fails: the layer is named", [](EjectSteps* t) {
             // Differs from the row above in that the failing device is not the one named, so the
             // message carries both: the disk and then /dev/sdb1.
             t->find("/dev/sdb1").fsync_error = EIO; }, false,
         EJECT_FLUSH_FAILED, "", "tarnu-eject: cannot flush /dev/sdb: /dev/sdb1: Input/output error\n"},
        {"an unmount refused part-way", [](EjectSteps* t) { t->find("/media/a").umount_error = EPERM; }, false,
         EJECT_UNMOUNT_FAILED, "Flushed /dev/sdb.\nUnmounted /media/b.\n",
         "tarnu-eject: cannot unmount /media/a: Operation not permitted\n"},
        {"an unmount busy part-way", [](EjectSteps* t) { t->find("/media/a").umount_error = EBUSY; }, false,
         EJECT_BUSY, "Flushed /dev/sdb.\nUnmounted /media/b.\n",
         "tarnu-eject: cannot unmount /media/a: Device or resource busy\n"},
        {"another mount over /media/a since the table was read", [](EjectSteps* t) {
             // The new node goes in at the end before the old one is erased, so position 2 is
             // still the old /media/a. The table goes on saying mount 40 while the path now leads
             // to mount 77.
             t->nodes.push_back({"/media/a", S_IFDIR, makedev(0, 70), 0, 77}); t->nodes.erase(t->nodes.begin() + 2); },
         false, EJECT_BUSY, "Flushed /dev/sdb.\nUnmounted /media/b.\n",
         "tarnu-eject: cannot unmount /media/a: another filesystem is mounted over it\n"},
        {"a symbolic link put in place of /media", [](EjectSteps* t) { t->find("/media").symlink = true; }, false,
         EJECT_UNMOUNT_FAILED, "Flushed /dev/sdb.\n",
         "tarnu-eject: cannot unmount /media/b: Too many levels of symbolic links\n"},
        {"the claim refused after the unmounts", [](EjectSteps* t) { t->find("/dev/sdb").exclusive_error = EBUSY; },
         false, EJECT_BUSY, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n",
         "tarnu-eject: /dev/sdb is still in use (mounted in another mount namespace, or claimed by a program)\n"},
        {"the second flush fails", [](EjectSteps* t) {
             // The first flush makes two calls on /dev/sdb itself, BLKFLSBUF and fsync, as FLUSH
             // shows. Letting two pass puts the error into the flush after the claim.
             t->find("/dev/sdb").flush_error = EIO; t->find("/dev/sdb").flushes_before_errors = 2; }, false,
         EJECT_FLUSH_FAILED, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n",
         "tarnu-eject: cannot flush /dev/sdb: Input/output error\n"},
        {"mounted again after its unmount", [](EjectSteps* t) {
             // /media/a is the last of the two to be unmounted, so the table changes when the run
             // believes that nothing is mounted any more.
             t->scripted.push_back([t] { fake_system_after_umount("/media/a", [t] {
                 // Writes the file and not the member 'table', which eject() has already written
                 // out by then. The new mount has id 43, so it is recognised by its device and not
                 // by the id of the old mount.
                 write_file(t->dir + "/mountinfo", ROOT_LINE + options_line(43, "8:17", "/media/a", "vfat", "rw",
                                                                           "rw", "/dev/sdb1")); }); }); }, false,
         EJECT_BUSY, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n",
         "tarnu-eject: /media/a is mounted again; it is not ejected\n"},
        {"the delete refused", [](EjectSteps* t) {
             t->scripted.push_back([t] { fake_system_on_write(t->sys + "/block/sdb/device/delete", EACCES,
                                                               nullptr); }); }, false,
         EJECT_POWER_OFF_FAILED, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\nFlushed /dev/sdb again.\n",
         "tarnu-eject: cannot power off /dev/sdb: Permission denied\n"},
        {"the disk stays in sysfs after its delete", [](EjectSteps* t) {
             // The write succeeds but nothing takes the link out of sys/block. The run waits
             // gone_wait_ms for that and then reports EBUSY, instead of trusting the write.
             t->scripted.push_back([t] { fake_system_on_write(t->sys + "/block/sdb/device/delete", 0, nullptr); }); },
         false, EJECT_POWER_OFF_FAILED,
         "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\nFlushed /dev/sdb again.\n",
         "tarnu-eject: cannot power off /dev/sdb: Device or resource busy\n"},
        {"no power-off (not a SCSI disk)", [](EjectSteps* t) {
             run_command("rm '" + t->usb + "/1-1:1.0/host0/target0:0:0/0:0:0:0/delete'"); }, false,
         EJECT_OK, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\nFlushed /dev/sdb again.\n"
         "/dev/sdb has no power-off (not a SCSI disk); it is unmounted and flushed.\n" + std::string(SAFE), ""},
        {"a fixed disk with --force", [](EjectSteps* t) {
             t->make_fixed(); }, true,
         EJECT_OK, "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\nFlushed /dev/sdb again.\n"
         "Powered off /dev/sdb.\n" + std::string(SAFE), ""},
        {"the partitions cannot be listed", [](EjectSteps* t) {
             // The failure comes while the name is still being traced to its drive, before the
             // first flush, so the output is empty and the status is EJECT_NO_DISK.
             t->scripted.push_back([t] { fake_system_fail_listing(t->sys + "/dev/block/8:16", EIO); }); }, false,
         EJECT_NO_DISK, "", "tarnu-eject: cannot find the drive of '/dev/sdb': Input/output error\n"},
        {"no mount table (no /proc): its own line, not a flush's", [](EjectSteps* t) {
             // Has to be scripted: eject() writes the table at its start, so a file removed here
             // and now would be back when the run reads it.
             t->scripted.push_back([t] { unlink((t->dir + "/mountinfo").c_str()); }); }, false,
         EJECT_CHECK_FAILED, "", "tarnu-eject: cannot read the mount table TABLE: No such file or directory\n"},
        {"no /proc: a partition cannot be reopened either", [](EjectSteps* t) {
             // Two things are wrong at once. The line about the mount table has to win, because
             // the partition's error would point the user to the stick when the cause is the
             // missing /proc.
             t->find("/dev/sdb1").open_error = ENODEV;
             t->scripted.push_back([t] { unlink((t->dir + "/mountinfo").c_str()); }); }, false,
         EJECT_CHECK_FAILED, "", "tarnu-eject: cannot read the mount table TABLE: No such file or directory\n"},
        {"the holders cannot be listed", [](EjectSteps* t) {
             t->scripted.push_back([t] { fake_system_fail_listing(t->sys + "/dev/block/8:17/holders", EIO); }); },
         false, EJECT_FLUSH_FAILED, "", "tarnu-eject: cannot flush /dev/sdb: Input/output error\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        row.change(this);
        const Outcome outcome = eject({"/dev/sdb"}, row.force);
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        // For a first flush that fails the output is not compared as a whole; it is enough that
        // the line of the second flush, "Flushed ... again", is not there.
        if (row.status == EJECT_FLUSH_FAILED && row.out.empty()) {
            EXPECT_EQ(outcome.out.find("again"), std::string::npos);
        } else {
            EXPECT_EQ(outcome.out, row.out);
        }
        std::string err = row.err;
        const size_t table_at = err.find("TABLE");
        if (table_at != std::string::npos) {
            err.replace(table_at, 5, dir + "/mountinfo");
        }
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), err);
        // Ties the two together in both directions: the word "safe" is printed exactly when the
        // status is EJECT_OK.
        EXPECT_EQ(outcome.out.find("safe") != std::string::npos, row.status == EJECT_OK) << outcome.out;
    }
}

TEST_F(EjectSteps, AnotherLunOfTheUsbDeviceIsClaimedFlushedAndPoweredOffFirstOrStopsIt)
{
    // A card reader's second slot: sdc on the same USB device.
    disk("1-1:1.0/host0/target0:0:0/0:0:0:1", "sdc", "8:32");
    nodes.push_back({"/dev/sdc", S_IFBLK, DEVTMPFS, SDC, 2});
    // Through the links this is the directory that holds sdc's delete file; sdb has its own, so
    // the log tells the two disks' power-offs apart.
    const std::string lun1 = sys + "/block/sdc/device";
    // Mounted (or claimed by anyone else): the drive is not powered off.
    find("/dev/sdc").exclusive_error = EBUSY;
    Outcome outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_BUSY);
    EXPECT_EQ(outcome.err,
              "tarnu-eject: /dev/sdc, on the same USB device as /dev/sdb, is in use; eject it first\n");
    EXPECT_EQ(outcome.out.find("safe"), std::string::npos);
    // The run got as far as the unmounts, but no file in sysfs was written: neither disk was
    // deleted and the USB device was not removed.
    for (const std::string& call : fake_system_log()) {
        EXPECT_NE(call.compare(0, 6, "write "), 0) << call;
    }

    find("/dev/sdc").exclusive_error = 0;
    // Its power-off refused: the drive is not powered off either.
    scripted.push_back([this, lun1] { fake_system_on_write(lun1 + "/delete", EACCES, nullptr); });
    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_POWER_OFF_FAILED);
    EXPECT_EQ(outcome.err,
              "tarnu-eject: cannot power off /dev/sdc, on the same USB device: Permission denied\n");
    EXPECT_EQ(outcome.out.find("safe"), std::string::npos) << outcome.out;
    // begin() and end() come from two calls of fake_system_log(), which works because it returns a
    // reference to one and the same log.
    const auto written = [](const std::string& call) {
        return std::count(fake_system_log().begin(), fake_system_log().end(), call);
    };
    // sdc goes first, so its refusal is met while sdb has not been deleted yet.
    EXPECT_EQ(written("write " + sys + "/block/sdb/device/delete 1"), 0);
    // Takes back the refusal alone. The script that disk() pushed for sdc is still in the list and
    // answers the delete in the next run.
    scripted.pop_back();

    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_NE(outcome.out.find("Flushed /dev/sdc, on the same USB device.\n"), std::string::npos)
        << outcome.out;
    const auto& log = fake_system_log();
    // The position of the first such call in the log, or -1 when it was not made; the ASSERT_GE
    // below turns a missing claim into a failure.
    const auto at = [&log](const std::string& call) {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == call) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    ASSERT_GE(at("claim /dev/sdc"), 0);
    // For sdc the stop comes before its delete. Removing the USB device takes away all disks on
    // it, so that write has to follow the delete of sdc and that of sdb.
    EXPECT_LT(at("stop /dev/sdc"), at("write " + lun1 + "/delete 1"));
    EXPECT_LT(at("write " + lun1 + "/delete 1"), at("write " + usb + "/remove 1"));
    EXPECT_LT(at("write " + sys + "/block/sdb/device/delete 1"), at("write " + usb + "/remove 1"));
}

// mount -o loop: a loop device that lets go of its file with its last
// user, the unmount.  Detached, it has nothing left to flush or power off.
TEST_F(EjectSteps, AnAutoClearingLoopDeviceDetachedByTheUnmountIsSafe)
{
    const dev_t loop0 = makedev(7, 0);
    const std::string at = sys + "/devices/virtual/block/loop0";
    make_directories({at + "/holders", at + "/loop"});
    node(at, "loop0", "7:0");
    write_file(at + "/size", "131072\n");
    // Not removable and not on USB, so both runs below need force, the second argument of eject().
    write_file(at + "/removable", "0\n");
    write_file(at + "/loop/backing_file", "/srv/image\n");
    write_file(at + "/loop/autoclear", "1\n");
    std::filesystem::create_symlink(at, sys + "/block/loop0");
    table += options_line(45, "7:0", "/mnt/x", "ext4", "rw", "rw", "/dev/loop0");
    nodes.push_back({"/mnt", S_IFDIR, ROOT, 0, 21});
    nodes.push_back({"/mnt/x", S_IFDIR, loop0, 0, 45});
    nodes.push_back({"/dev/loop0", S_IFBLK, DEVTMPFS, loop0, 2});
    // The image lies on the root filesystem. The loop device is the drive to eject here, not
    // something that holds another one.
    nodes.back().loop_backing = ROOT;
    // Still attached after the unmount (losetup without autoclear): flushed again.
    Outcome outcome = eject({"/mnt/x"}, true);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out,
              "Flushed /dev/loop0.\nUnmounted /mnt/x.\nFlushed /dev/loop0 again.\n"
              "/dev/loop0 has no power-off (not a SCSI disk); it is unmounted and flushed.\n"
              "It is safe to remove /dev/loop0 (67.1 MB).\n");

    // The detaching has to show in both places that tell of it: in the scripted kernel's device
    // and in sysfs, where an attached loop device has a "loop" directory.
    scripted.push_back([this, at] {
        fake_system_after_umount("/mnt/x", [this, at] {
            fake_system_detach_loop("/dev/loop0");
            run_command("rm -r '" + at + "/loop'");
        });
    });
    outcome = eject({"/mnt/x"}, true);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out,
              "Flushed /dev/loop0.\nUnmounted /mnt/x.\n/dev/loop0 was detached with its last mount.\n"
              "It is safe to remove /dev/loop0 (67.1 MB).\n");
    // The claim is still tried after the unmount, but no flush follows it: the second BLKFLSBUF
    // and fsync of the first run are missing here.
    EXPECT_EQ(fake_system_log(),
              (std::vector<std::string>{"BLKFLSBUF /dev/loop0", "syncfs /mnt/x", "fsync /mnt/x",
                                        "fsync /dev/loop0", "umount /mnt/x", "claim /dev/loop0"}));
}

TEST_F(EjectSteps, AMountWhoseSourceOnlyNamesTheDiskIsNotOneOfItsMounts)
{
    // A user's FUSE mount may write any source; so may a network one.
    table += options_line(60, "0:50", "/home/u/decoy", "fuse.decoy", "rw", "rw", "/dev/sdb1");
    nodes.push_back({"/home/u/decoy", S_IFDIR, makedev(0, 50), 0, 60});
    // The run must not open or sync this mount. The second eject below goes through with it still
    // in the table, which shows that the mounts are sorted out by number before they are touched.
    nodes.back().hangs = true;  // its daemon stopped: what opens it waits
    Outcome outcome = eject({"/home/u/decoy"});
    EXPECT_EQ(outcome.status, EJECT_NO_DISK);
    EXPECT_EQ(outcome.err, "tarnu-eject: '/home/u/decoy' is not on a drive\n");
    EXPECT_TRUE(fake_system_log().empty());

    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out.find("decoy"), std::string::npos) << outcome.out;
}

TEST_F(EjectSteps, ABtrfsMountIsTheDisksOnlyOnceItsFilesystemIdSaysSo)
{
    // The id is 16 raw bytes, and sysfs names the directory after the same bytes in hex: '0' is
    // 0x30 and '1' is 0x31, so "0123" gives 30313233, and "abcdef" at the end gives 616263646566.
    const std::string fsid = "0123456789abcdef";
    run_command("mkdir -p '" + sys + "/fs/btrfs/30313233-3435-3637-3839-616263646566/devices/sdb2'");
    write_file(sys + "/fs/btrfs/30313233-3435-3637-3839-616263646566/devices/sdb2/dev", "8:18\n");
    // A btrfs mount has a number of its own, 0:47, which matches no partition. The way to the disk
    // is the filesystem id, its directory in sysfs and the member there with 8:18.
    table = ROOT_LINE + options_line(41, "0:47", "/media/b", "btrfs", "rw", "rw", "/dev/sdb2");
    find("/media/b").dev = makedev(0, 47);
    find("/media/b").btrfs_fsid = fsid;
    // Unmounted, the filesystem leaves sysfs.  (Not powered off: each row
    // keeps the disk.)
    scripted.push_back([this] {
        fake_system_after_umount("/media/b", [this] {
            run_command("rm -r '" + sys + "/fs/btrfs/30313233-3435-3637-3839-616263646566'");
        });
    });
    Outcome outcome = eject({"/media/b"}, false, false);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err << testing::PrintToString(fake_system_log());
    EXPECT_NE(outcome.out.find("Unmounted /media/b.\n"), std::string::npos) << outcome.out;

    // Another filesystem's id: its source is not believed.
    find("/media/b").btrfs_fsid = "fedcba9876543210";
    outcome = eject({"/media/b"}, false, false);
    EXPECT_EQ(outcome.status, EJECT_NO_DISK) << outcome.out;

    // No id to be had (an emulator): the source, as a member that sysfs lists.
    find("/media/b").btrfs_fsid = "ENOSYS";
    // Made again because the unmount in the first run removed it, through the script above, which
    // runs at each unmount of /media/b.
    run_command("mkdir -p '" + sys + "/fs/btrfs/30313233-3435-3637-3839-616263646566/devices/sdb2'");
    write_file(sys + "/fs/btrfs/30313233-3435-3637-3839-616263646566/devices/sdb2/dev", "8:18\n");
    outcome = eject({"/media/b"}, false, false);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    // The unmount took its sysfs directory away: the source is a member of
    // no mounted btrfs (another one's member on the disk changes nothing).
    run_command("mkdir -p '" + sys + "/fs/btrfs/99999999-9999-9999-9999-999999999999/devices/sdb1'");
    write_file(sys + "/fs/btrfs/99999999-9999-9999-9999-999999999999/devices/sdb1/dev", "8:17\n");
    outcome = eject({"/media/b"}, false, false);
    EXPECT_EQ(outcome.status, EJECT_NO_DISK) << outcome.out;
}

TEST_F(EjectSteps, NamesFromTheSystemArePrintedEscaped)
{
    // The mount table writes a newline, a space and an escape character as \012, \040 and \033.
    // The node below has the path with the real bytes, as it is after reading; in the output the
    // control characters are octal again, while the space stays a space.
    table = ROOT_LINE + options_line(40, "8:17", "/media/a\\012It\\040is\\040safe\\033[2J", "vfat", "rw",
                                     "rw", "/dev/sdb1");
    nodes.push_back({"/media/a\nIt is safe\033[2J", S_IFDIR, SDB1, 0, 40});
    process(100, "evil\n\033[31m", SDB1, 40);
    Outcome outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_BUSY);
    EXPECT_NE(outcome.err.find("  100 evil\\012\\033[31m (working directory)\n"), std::string::npos)
        << outcome.err;

    // Takes out the working directory of process 100, the last node pushed; the one of the mount
    // stays. The next line removes the process from /proc as well, since a listed process without
    // its node would be half there.
    nodes.pop_back();
    run_command("rm -r '" + proc + "/100'");
    outcome = eject({"/dev/sdb"});
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_NE(outcome.out.find("Unmounted /media/a\\012It is safe\\033[2J.\n"), std::string::npos)
        << outcome.out;
    // Five steps make five lines: flushed, unmounted, flushed again, powered off and the closing
    // line. A newline printed raw from the name would make a sixth that looks like the program's
    // own.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 5) << outcome.out;
}

TEST_F(EjectSteps, SeveralNamesEndWithTheFirstStopsStatusAndANameOfNoDriveStopsAll)
{
    Outcome outcome = eject({"/dev/sdb", "/media/a", "/dev/sdb2"});  // one disk, ejected once
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    // The three names are the disk, a mount point and a partition; all lead to sdb, so a second
    // claim would mean that the disk was ejected twice.
    EXPECT_EQ(std::count(fake_system_log().begin(), fake_system_log().end(), std::string("claim /dev/sdb")),
              1);

    // 0:30 belongs to no disk. All names are looked up before the first drive is touched: both bad
    // names get their line, and the good /dev/sdb was not even flushed.
    nodes.push_back({"/run/tmp", S_IFDIR, makedev(0, 30), 0, 70});
    outcome = eject({"/dev/sdb", "/run/tmp", "/nowhere"});
    EXPECT_EQ(outcome.status, EJECT_NO_DISK);
    EXPECT_EQ(outcome.err,
              "tarnu-eject: '/run/tmp' is not on a drive\n"
              "tarnu-eject: cannot find the drive of '/nowhere': No such file or directory\n");
    EXPECT_TRUE(fake_system_log().empty());
}

// udisks2's answers for the stick: each Unmount takes its mount out of the
// table, PowerOff takes the disk out of sysfs.
TEST_F(EjectSteps, SeventeenDrivesAreRefusedBeforeAnyIsTouched)
{
    // With MAX_DISKS more disks from the loop there is one drive too many, each of them valid, so
    // it is the number alone that is refused.
    std::vector<std::string> names = {"/dev/sdb"};
    for (int i = 0; i < MAX_DISKS; ++i) {
        const std::string name = std::string("vd") + static_cast<char>('a' + i);
        // Sixteen minor numbers for each disk: vda is 252:0, vdb 252:16, vdc 252:32. The number
        // here and the makedev() below have to be kept alike.
        const std::string number = "252:" + std::to_string(i * 16);
        const std::string at = sys + "/devices/virtual/block/" + name;
        run_command("mkdir -p '" + at + "/holders' && ln -s '" + at + "' '" + sys + "/block/" + name + "'");
        node(at, name, number);
        nodes.push_back({"/dev/" + name, S_IFBLK, DEVTMPFS, makedev(252, static_cast<unsigned>(i * 16)), 2});
        names.push_back("/dev/" + name);
    }
    const Outcome outcome = eject(names);
    EXPECT_EQ(outcome.status, EJECT_USAGE);
    EXPECT_EQ(outcome.err, "tarnu-eject: more than 16 drives at once\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(fake_system_log().empty());
}

TEST(EjectOutput, AWriteThatFailedIsReportedWithItsOwnReason)
{
    std::fflush(stdout);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    const std::string dir = make_temp_dir();
    const int full = open("/dev/full", O_WRONLY);
    const int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the dup2 calls, because ASSERT_GE leaves the test at once; further down it
    // would leave stdout and stderr turned away.
    ASSERT_GE(full, 0);
    dup2(full, 1);
    dup2(err, 2);
    // A write to /dev/full fails with ENOSPC. The reason has to be kept when the write fails,
    // since errno is overwritten on the next line, before eject_finish() reports.
    eject_step("Flushed /dev/sdb.");
    errno = ENOENT;  // what a later call leaves behind
    const int status = eject_finish(EJECT_OK);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    // The error flag of stdout outlives the change of descriptor; left set, it would make later
    // tests in this process see a write error.
    clearerr(stdout);
    close(saved_out);
    close(saved_err);
    close(full);
    close(err);
    // eject_finish() is given EJECT_OK and has to turn it into a failure: output that was lost may
    // not end as a success.
    EXPECT_EQ(status, EJECT_USAGE);
    EXPECT_EQ(slurp(dir + "/err"), "tarnu-eject: write error: No space left on device\n");
    run_command("rm -rf '" + dir + "'");
}

// A failure's line quotes a name as coreutils does (ls --quoting-style=
// shell-escape gives the same), a step's line escapes it in octal.
TEST(EjectOutput, AFailureQuotesANameAsCoreutilsDoes)
{
    // 'always' asks for quotes even where the name does not need them. A lone single quote puts
    // the name in double quotes; with a $ beside it that would expand, so single quotes are used
    // and the quote is written as '\''. Control characters go into $'...' pieces.
    const struct {
        const char* name;
        bool always;
        const char* quoted;
    } cases[] = {
        {"/media/a", false, "/media/a"},
        {"/media/a", true, "'/media/a'"},
        {"/media/my stick", false, "'/media/my stick'"},
        {"a\nb", false, "'a'$'\\n''b'"},
        {"\033[31m", false, "''$'\\033''[31m'"},
        {"it's", false, "\"it's\""},
        {"it's $x", false, "'it'\\''s $x'"},
        {"", false, "''"},
        {"~user", false, "'~user'"},
        {"a\\b", false, "'a\\b'"},
    };
    for (const auto& test : cases) {
        char text[64];
        EXPECT_STREQ(quoted_name(test.name, test.always, text, sizeof text), test.quoted) << test.name;
    }
    char small[8];
    // The result is 7 characters and the NUL, exactly the 8 bytes of the buffer: the name is cut
    // so that the closing quote still fits.
    EXPECT_STREQ(quoted_name("/media/long", true, small, sizeof small), "'/medi'");
}

// The command line: --removable stands in for every NAME, and with one it
// is a wrong command line, as no NAME without it is.
TEST(EjectOutput, RemovableTakesNoNameAndNoNameNeedsRemovable)
{
    const struct {
        std::vector<std::string> args;
        int status;
        bool removable;
        std::string err;
    } cases[] = {
        {{"--removable"}, EJECT_GO_ON, true, ""},
        {{"--force", "E:"}, EJECT_GO_ON, false, ""},
        {{"--removable", "E:"},
         EJECT_USAGE,
         true,
         "tarnu-eject: --removable takes no NAME: 'E:'\nTry 'tarnu-eject --help' for more information.\n"},
        {{},
         EJECT_USAGE,
         false,
         "tarnu-eject: missing operand\nTry 'tarnu-eject --help' for more information.\n"},
    };
    const std::string dir = make_temp_dir();
    for (const auto& test : cases) {
        std::vector<std::string> args = {"tarnu-eject"};
        args.insert(args.end(), test.args.begin(), test.args.end());
        // The pointers lead into the strings of 'args', which may not grow after this. The list
        // ends with a null pointer, as the argv of main() does.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        std::fflush(stderr);
        const int saved_err = dup(2);
        const int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        // The parser keeps its position in a global variable; without the reset the second case
        // would start where the first one ended.
        options::optind = 0;
        EjectOptions options = {};
        const int status = eject_command_line(static_cast<int>(args.size()), argv.data(), "", &options);
        std::fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        close(err);
        EXPECT_EQ(status, test.status) << args.back();
        // Checked for the wrong command lines too: with "--removable E:" the option has been taken
        // in when the name is refused.
        EXPECT_EQ(options.removable, test.removable) << args.back();
        EXPECT_EQ(slurp(dir + "/err"), test.err) << args.back();
    }
    run_command("rm -rf '" + dir + "'");
}

// Runs the same machine without root. eject_as_user() puts a scripted bus at the address eject()
// gives the program, and udisks() answers each call and acts on the fixture as the daemon would.
// Unmounts and the power-off thus change the table and sysfs the program reads next, and 'calls'
// keeps what was asked, in order.
class EjectThroughUdisks : public EjectSteps {
public:
    BusAnswer udisks(const std::string& member, const std::string& path)
    {
        // An answer set by the test goes before the built-in ones and for all calls of that
        // member. It also replaces what the built-in answer does: a plain success for PowerOff
        // leaves the disk in sysfs.
        const auto found = answers.find(member);
        if (found != answers.end()) {
            return found->second;
        }
        if (member == "Hello") {
            return {BusAnswer::STRING, ":1.7", "", unknown_field};
        }
        if (member == "Unmount") {
            const std::string point = path == BLOCK + "sdb1" ? "/media/a" : "/media/b";
            std::string kept;
            // Goes through the table line by line. Each line has to end in a newline: for a last
            // line without one, find() gives npos, 'end' becomes 0 and the loop would start over.
            for (size_t at = 0; at < table.size();) {
                const size_t end = table.find('\n', at) + 1;
                const std::string line = table.substr(at, end - at);
                // The spaces around the mount point make it a whole field, so that /media/a does
                // not match a mount at /media/a/x.
                if (line.find(" " + point + " ") == std::string::npos) {
                    kept += line;
                }
                at = end;
            }
            // The member is changed so that the next Unmount starts from the shorter table, the
            // file so that the running program sees the mount gone.
            table = kept;
            write_file(dir + "/mountinfo", table);
            return {};
        }
        if (member == "Get") {
            // The object path of the disk's drive. The program has to take it from this answer,
            // and PowerOff is then called on it and not on the block device.
            return {BusAnswer::VARIANT_PATH, "/org/freedesktop/UDisks2/drives/QEMU_STICK"};
        }
        if (member == "PowerOff") {
            unlink((sys + "/block/sdb").c_str());
            return {};
        }
        return {BusAnswer::ERROR, "no such method", "org.freedesktop.DBus.Error.UnknownMethod"};
    }
    Outcome eject_as_user(bool power_off = true)
    {
        // The bus has to be there before eject() runs and until it is done. Its calls are copied
        // out below, before it goes at the end of this function.
        ScriptedBus bus(dir + "/bus", [this](const std::string& member, const std::string& path) {
            return udisks(member, path);
        });
        Outcome outcome = eject({"/dev/sdb"}, false, power_off, false);
        calls = bus.calls();
        return outcome;
    }
    const std::string BLOCK = "/org/freedesktop/UDisks2/block_devices/";
    // By member name. SetUp() does not clear these answers, so a test with rows assigns the whole
    // map for each row.
    std::map<std::string, BusAnswer> answers;
    bool unknown_field = false;
    std::vector<std::string> calls;
};

TEST_F(EjectThroughUdisks, UdisksUnmountsEachMountThenPowersOffAndOnlyThenIsItSafe)
{
    unknown_field = true;  // a header field of a later protocol, passed over
    Outcome outcome = eject_as_user();
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out, std::string("Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n"
                                       "Powered off /dev/sdb.\n") +
                               SAFE);
    EXPECT_EQ(calls, (std::vector<std::string>{"Hello /org/freedesktop/DBus", "Unmount " + BLOCK + "sdb2",
                                               "Unmount " + BLOCK + "sdb1", "Get " + BLOCK + "sdb",
                                               "PowerOff /org/freedesktop/UDisks2/drives/QEMU_STICK"}));
    // As a user only the mounted filesystems are synced. The device calls of the root route,
    // BLKFLSBUF, the claim and the stop, are absent, and so is a second flush.
    EXPECT_EQ(fake_system_log(), (std::vector<std::string>{"syncfs /media/a", "fsync /media/a",
                                                           "syncfs /media/b", "fsync /media/b"}));
}

TEST_F(EjectThroughUdisks, WithoutThePowerOffTheFilesystemsAreUnmountedButNothingIsSafe)
{
    Outcome outcome = eject_as_user(false);
    EXPECT_EQ(outcome.status, EJECT_OK) << outcome.err;
    EXPECT_EQ(outcome.out,
              "Flushed /dev/sdb.\nUnmounted /media/b.\nUnmounted /media/a.\n"
              "The filesystems of /dev/sdb are unmounted; it is not powered off.\n");

    table = ROOT_LINE;  // nothing of it mounted
    outcome = eject_as_user(false);
    // With nothing mounted there is nothing a user can sync, so the line "Flushed" is replaced by
    // one that says so and no drive is claimed to be flushed.
    EXPECT_EQ(outcome.out,
              "Nothing of /dev/sdb is mounted.\n"
              "The filesystems of /dev/sdb are unmounted; it is not powered off.\n");
}

TEST_F(EjectThroughUdisks, EachRefusalHasItsStatusAndNeverSaysSafe)
{
    struct Row {
        const char* what;
        const char* member;
        // The name of the error decides the status: DeviceBusy is EJECT_BUSY, while NotAuthorized
        // and ServiceUnknown are EJECT_NO_UDISKS. The text is passed on in the message.
        // BusAnswer::NONE sends no reply, so the run ends by its timeout.
        BusAnswer answer;
        int status;
        std::string err;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"polkit says no", "Unmount", {BusAnswer::ERROR, "Not authorized to perform operation",
         "org.freedesktop.UDisks2.Error.NotAuthorized"}, EJECT_NO_UDISKS,
         "tarnu-eject: udisks2 refused to unmount /media/b: Not authorized to perform operation\n"},
        {"a program uses it", "Unmount", {BusAnswer::ERROR, "Target is busy",
         "org.freedesktop.UDisks2.Error.DeviceBusy"}, EJECT_BUSY,
         "tarnu-eject: cannot unmount /media/b: Target is busy\n"},
        {"udisks2 is not running", "Unmount", {BusAnswer::ERROR, "The name is not activatable",
         "org.freedesktop.DBus.Error.ServiceUnknown"}, EJECT_NO_UDISKS,
         "tarnu-eject: udisks2 is not running on the system bus (The name is not activatable); run tarnu-eject as root instead\n"},
        {"the unmount never answered", "Unmount", {BusAnswer::NONE}, EJECT_NO_UDISKS,
         "tarnu-eject: cannot unmount /media/b: udisks2 did not answer within 0.1 s\n"},
        {"the power-off never answered", "PowerOff", {BusAnswer::NONE}, EJECT_NO_UDISKS,
         "tarnu-eject: cannot power off /dev/sdb: udisks2 did not answer within 0.1 s\n"},
        {"the power-off refused", "PowerOff", {BusAnswer::ERROR, "A device is busy",
         "org.freedesktop.UDisks2.Error.Failed"}, EJECT_POWER_OFF_FAILED,
         "tarnu-eject: cannot power off /dev/sdb: A device is busy\n"},
        {"no drive for it", "Get", {BusAnswer::VARIANT_PATH, "/"}, EJECT_POWER_OFF_FAILED,
         "tarnu-eject: cannot power off /dev/sdb: udisks2 knows no drive for it\n"},
        {"the disk still there after the power-off", "PowerOff", {}, EJECT_POWER_OFF_FAILED,
         "tarnu-eject: udisks2 powered off /dev/sdb, but the kernel still has it\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // One member is set and the others keep the built-in answers, so a row for PowerOff first
        // gets through both unmounts.
        answers = {{row.member, row.answer}};
        const Outcome outcome = eject_as_user();
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.err, row.err);
        EXPECT_EQ(outcome.out.find("safe"), std::string::npos);
    }
}

// What stops the user route before udisks2 is asked: a mount covered stops
// it with root's line and status.
TEST_F(EjectThroughUdisks, AStopBeforeTheUnmountSaysWhatRootSays)
{
    struct Row {
        const char* what;
        std::function<void(EjectThroughUdisks*)> change;
        // Whether the row is run as root as well and has to end with the same line and status. It
        // is false where the root route differs, as in what it flushes.
        bool as_root_too;
        int status;
        std::string err;  // its first line
    };
    // The same exchange as in the root test: the new node goes in at the end, then the old
    // /media/a at position 2 is erased. The table is left alone, so by itself this is a mount made
    // after the table was read.
    const auto cover = [](EjectThroughUdisks* t) {
        t->nodes.push_back({"/media/a", S_IFDIR, makedev(0, 70), 0, 77});
        t->nodes.erase(t->nodes.begin() + 2);
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"another filesystem mounted over /media/a", [cover](EjectThroughUdisks* t) {
             // Here the table knows of it too: it lists /media/a twice, with ids 40 and 77, and
             // the later line is the one on top.
             cover(t); t->table += options_line(77, "0:70", "/media/a", "tmpfs", "rw", "rw", "cover"); }, true,
         EJECT_BUSY, "tarnu-eject: cannot unmount /media/a: another filesystem is mounted over it\n"},
        {"mounted over since the table was read", cover, true,
         EJECT_BUSY, "tarnu-eject: cannot unmount /media/a: another filesystem is mounted over it\n"},
        {"a flush that fails", [](EjectThroughUdisks* t) { t->find("/media/a").syncfs_error = EIO; }, false,
         EJECT_FLUSH_FAILED, "tarnu-eject: cannot flush /media/a: Input/output error\n"},
        {"no mount table", [](EjectThroughUdisks* t) {
             t->scripted.push_back([t] { unlink((t->dir + "/mountinfo").c_str()); }); }, false,
         EJECT_CHECK_FAILED, "tarnu-eject: cannot read the mount table TABLE: No such file or directory\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool as_root : {false, true}) {
            if (as_root && !row.as_root_too) {
                continue;
            }
            // A new machine for each route and not just for each row, since the root run would
            // otherwise start from what the user run left.
            TearDown();
            SetUp();
            row.change(this);
            const Outcome outcome = as_root ? eject({"/dev/sdb"}) : eject_as_user();
            std::string err = row.err;
            const size_t table_at = err.find("TABLE");
            if (table_at != std::string::npos) {
                err.replace(table_at, 5, dir + "/mountinfo");
            }
            EXPECT_EQ(outcome.status, row.status) << (as_root ? "as root" : "as a user");
            EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), err)
                << (as_root ? "as root" : "as a user");
            // Root flushes the disk before the stop is found, a user's run finds it first; so the
            // line is there exactly in the runs as root.
            EXPECT_EQ(outcome.out.find("Flushed /dev/sdb.") != std::string::npos, as_root) << outcome.out;
            EXPECT_EQ(outcome.out.find("safe"), std::string::npos);
            EXPECT_TRUE(as_root || calls.empty()) << testing::PrintToString(calls);
        }
    }
}

// What a user can read stops the run before udisks2 is asked anything:
// sysfs's loop devices, and the descriptors of the user's own processes.
TEST_F(EjectThroughUdisks, ALoopDeviceOrAnOpenNodeStopsItBeforeUdisksIsAsked)
{
    loop("/media/b/card.img", SDB2, true);
    Outcome outcome = eject_as_user();
    EXPECT_EQ(outcome.status, EJECT_HELD);
    EXPECT_EQ(
        outcome.err,
        "tarnu-eject: /dev/sdb2 holds the loop device /dev/loop0, mounted on /media/img; 'umount /dev/loop0' "
        "and 'losetup -d /dev/loop0' take it down\n");
    // Not even Hello was sent: the check is done before the program connects to the bus.
    EXPECT_TRUE(calls.empty());

    TearDown();
    SetUp();
    opener(200, "dd", "/dev/sdb1", SDB1);
    outcome = eject_as_user();
    EXPECT_EQ(outcome.status, EJECT_BUSY);
    EXPECT_EQ(
        outcome.err,
        "tarnu-eject: /dev/sdb is open in 1 process; close it and run it again:\n  200 dd (open device)\n");
    EXPECT_TRUE(calls.empty());
}

TEST_F(EjectThroughUdisks, NoBusOrAnAddressOfAnotherKindIsSaidSo)
{
    // Calls eject() directly, so no ScriptedBus is made and there is no socket at the address
    // given to the program.
    Outcome outcome = eject({"/dev/sdb"}, false, true, false);  // nothing listens
    EXPECT_EQ(outcome.status, EJECT_NO_UDISKS);
    // Just the first 46 characters are compared; what follows gives the reason and is left open
    // here.
    EXPECT_EQ(outcome.err.compare(0, 46, "tarnu-eject: udisks2 is not available (the sys"), 0) << outcome.err;

    BusAddress address;
    struct Case {
        const char* text;
        int error;
        bool abstract;
        const char* path;
    };
    // Covers the rules of the address text: %20 is decoded, keys may come in any order, and an
    // address of another kind is passed over for the next one after the semicolon. An empty path,
    // a bad % escape and two paths in one address give EINVAL.
    for (const Case& c :
         {Case{"unix:path=/run/dbus/system_bus_socket", 0, false, "/run/dbus/system_bus_socket"},
          Case{"unix:path=/tmp/a%20b,guid=0123abcd", 0, false, "/tmp/a b"},
          Case{"unix:guid=1,abstract=/tmp/dbus-x", 0, true, "/tmp/dbus-x"},
          Case{"tcp:host=localhost,port=1;unix:path=/s", 0, false, "/s"},
          Case{"tcp:host=localhost,port=1", EINVAL, false, ""}, Case{"unix:path=", EINVAL, false, ""},
          Case{"unix:path=/a%zz", EINVAL, false, ""}, Case{"unix:path=/a,path=/b", EINVAL, false, ""}}) {
        EXPECT_EQ(bus_parse_address(c.text, &address), c.error) << c.text;
        // On an error the fields of the address are not looked at; the same object is used for all
        // cases, so it may still hold an earlier one.
        if (c.error == 0) {
            EXPECT_EQ(address.abstract, c.abstract) << c.text;
            EXPECT_STREQ(address.path, c.path) << c.text;
        }
    }
}

}  // namespace

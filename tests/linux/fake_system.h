// A scripted kernel in place of platform/linux/system_calls.cpp: files,
// directories and device nodes by path, what each call on them returns,
// and a log of the calls that write something out.
#ifndef TARNU_TESTS_LINUX_FAKE_SYSTEM_H
#define TARNU_TESTS_LINUX_FAKE_SYSTEM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include <functional>
#include <string>
#include <vector>

struct FakeNode {
    std::string path;  // "/mnt/data", "/dev/sda1"
    mode_t mode = S_IFDIR;
    dev_t dev = 0;   // the filesystem it is on
    dev_t rdev = 0;  // a device node's device
    unsigned mount_id = 0;
    bool read_only = false;  // statvfs's ST_RDONLY
    long fs_magic = 0xef53;
    int open_error = 0;
    int exclusive_error = 0;  // an O_EXCL open (a claim): EBUSY when held
    int umount_error = 0;     // umount of this mount point
    int stop_error = 0;       // SCSI START STOP UNIT
    bool symlink = false;     // a symbolic link put on a path: never followed where refused
    bool hangs = false;       // a stopped FUSE daemon's: an open for reading logs "wait PATH"
    std::string btrfs_fsid =
        "";  // 16 bytes: a btrfs filesystem's id, for BTRFS_IOC_FS_INFO ("ENOSYS": an emulator's refusal)
    int fsync_error = 0;
    int syncfs_error = 0;
    int flush_error = 0;       // BLKFLSBUF
    bool outside_dev = false;  // a link out of /dev: openat2 refuses it
    // The answer to a write that changes nothing (system_probe_writes):
    // ENODATA from a filesystem that takes writes, EROFS from one an error
    // stopped, ETIMEDOUT from a frozen one.
    int probe_answer = ENODATA;
    std::string content = "";  // what pread reads: a device's first sectors
    dev_t loop_backing = 0;    // a loop device's backing file's filesystem (0: nothing attached, ENXIO)
    // How many fsync, syncfs and BLKFLSBUF calls on it work before its
    // errors count: 2 lets a device's first flush work and its second fail.
    int flushes_before_errors = 0;
};

// The scripted clocks: the time of day, and the time since the machine
// started (CLOCK_BOOTTIME), in seconds.
constexpr long long FAKE_REAL_TIME = 1800000000;
constexpr long long FAKE_UP_TIME = 1000;

// Steps the time of day by 'seconds' (forward or back), as a clock set at
// boot does; the time since the machine started does not move.
void fake_system_step_clock(long long seconds);

// Replaces the machine with 'nodes'; "/" and "/dev" are always there.
void fake_system_use(const std::vector<FakeNode>& nodes);

// "fsync PATH", "syncfs PATH", "BLKFLSBUF PATH", "sync", "umount PATH",
// "claim PATH", "write PATH VALUE", "stop PATH", "probe PATH", in call
// order.
const std::vector<std::string>& fake_system_log();

// A loop device that lets go of its backing file, as an auto-clearing one
// does when its last mount goes: its loop_backing becomes 0, and its
// flushes fail with EIO.
void fake_system_detach_loop(const std::string& path);

// Descriptors open now: none is left open after a flush.
int fake_system_open_count();

// A descriptor of the node at 'path', opened as the program would.
int fake_system_open_node(const std::string& path);

// The mount table file that an unmount takes the mount's line out of.
void fake_system_use_table(const std::string& table_path);

// Listings of 'directory' fail with 'error' (readdir's null with errno).
void fake_system_fail_listing(const std::string& directory, int error);

// A write to the attribute at 'path' fails with 'error' (0: it works);
// 'then' runs after a write that works, as the kernel's removal of a disk.
void fake_system_on_write(const std::string& path, int error, const std::function<void()>& then);

// 'then' runs after the unmount of 'path', as the kernel's own changes.
void fake_system_after_umount(const std::string& path, const std::function<void()>& then);

// The process's real and effective uids; each fake_system_use makes it root.
void fake_system_run_as(uid_t real, uid_t effective);

// A kernel without openat2 (before 5.6, or an emulator): ENOSYS.
void fake_system_without_openat2();

// path_status of 'path' fails with 'error'.
void fake_system_fail_status(const std::string& path, int error);

#endif

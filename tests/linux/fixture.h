// Fixture mount tables for the Linux layer's tests: lines as the kernel
// writes them, and a mount index that reads them in place of the machine's.
#ifndef TARNU_TESTS_LINUX_FIXTURE_H
#define TARNU_TESTS_LINUX_FIXTURE_H

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/flush/mount_index.h"
#include "run_program.h"

// A root of the fixtures' own, so that no fixture line is the real root.
const dev_t ROOT = makedev(259, 99);

// One line as the kernel writes it; 'mount_point' and 'source' already
// escaped.  Without an id, each line gets the next one from 22 on.
std::string line(const std::string& numbers, const std::string& mount_point, const std::string& type,
                 const std::string& source = "none", const std::string& optional = "shared:1",
                 const std::string& super_options = "rw", int id = 0);

// A line with the mount's own options and the superblock's as given.
std::string options_line(int id, const std::string& numbers, const std::string& mount_point,
                         const std::string& type, const std::string& mount_options, const std::string& super,
                         const std::string& source = "/dev/x");

// The root's line, mount id 21.
extern const std::string ROOT_LINE;

void write_file(const std::string& path, const std::string& text);

// A disk's devices under SYSFS/devices, as the kernel lays them out, each
// level "NAME[|BUS[|REMOVABLE[|TYPE]]]": its "subsystem" link, its
// "removable" attribute ("removable", "fixed", "unknown"), an MMC card's
// "type".  The disk's block/NAME below the last, with its medium's
// "removable", is linked from SYSFS/block.  Returns the last level's path.
std::string device_levels(const std::string& sysfs, const std::vector<std::string>& levels,
                          const std::string& name, const std::string& medium_removable);

// Bits from C: on, one per letter.
std::uint32_t letters_up_to(char last);

class WithMountIndex : public WithTempDir {
protected:
    void TearDown() override;
    // A fresh index of the table in the file 'table_file', which the
    // kernel32 stand-ins use too; sysfs at 'sysfs_root', the fixture's own
    // dir/sys when none is given (never the machine's).
    void use_index(const std::string& table_file, dev_t root = ROOT, unsigned root_mount = 0,
                   const std::string& sysfs_root = "");
    // Writes 'text' as dir/mountinfo and uses it.
    void use_table(const std::string& text, const std::string& sysfs_root = "");
    MountIndex* mounts()
    {
        return index.get();
    }
    // The mount point of a letter, "(cut)", or "errno N".
    std::string letter(char name);

    std::string table;
    std::string sysfs;
    std::string proc;
    std::unique_ptr<MountIndex> index;
};

#endif

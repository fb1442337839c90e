#include "linux/fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/kernel32_linux.h"

std::string line(const std::string& numbers, const std::string& mount_point, const std::string& type,
                 const std::string& source, const std::string& optional, const std::string& super_options,
                 int id)
{
    // The count goes up at each call, also when an id is given, and runs on from test to test. A
    // test that depends on a mount id has to pass its own.
    static int next_id = 21;
    ++next_id;
    return std::to_string(id != 0 ? id : next_id) + " 1 " + numbers + " / " + mount_point + " rw,relatime " +
           (optional.empty() ? "" : optional + " ") + "- " + type + " " + source + " " + super_options + "\n";
}

std::string options_line(int id, const std::string& numbers, const std::string& mount_point,
                         const std::string& type, const std::string& mount_options, const std::string& super,
                         const std::string& source)
{
    return std::to_string(id) + " 1 " + numbers + " / " + mount_point + " " + mount_options + " - " + type +
           " " + source + " " + super + "\n";
}

const std::string ROOT_LINE = line("259:99", "/", "ext4", "/dev/vda", "shared:1", "rw", 21);

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file on
    // return. The parent directory must exist already.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string device_levels(const std::string& sysfs, const std::vector<std::string>& levels,
                          const std::string& name, const std::string& medium_removable)
{
    namespace fs = std::filesystem;
    std::string at = sysfs + "/devices";
    for (const std::string& level : levels) {
        std::vector<std::string> fields;
        // Cuts the level at its bars: "1-1|usb|removable" gives three fields, and the resize below
        // adds the empty ones, which write nothing.
        for (size_t from = 0;;) {
            const size_t bar = level.find('|', from);
            fields.push_back(level.substr(from, bar == std::string::npos ? bar : bar - from));
            if (bar == std::string::npos) {
                break;
            }
            from = bar + 1;
        }
        fields.resize(4);
        at += "/" + fields[0];
        fs::create_directories(at);
        // Two disks may share their upper levels, and creating a link that exists would throw.
        if (!fields[1].empty() && !fs::is_symlink(at + "/subsystem")) {
            fs::create_directories(sysfs + "/bus/" + fields[1]);
            fs::create_directory_symlink(sysfs + "/bus/" + fields[1], at + "/subsystem");
        }
        if (!fields[2].empty()) {
            write_file(at + "/removable", fields[2] + "\n");
        }
        if (!fields[3].empty()) {
            write_file(at + "/type", fields[3] + "\n");
        }
    }
    const std::string block = at + "/block/" + name;
    fs::create_directories(block);
    write_file(block + "/removable", medium_removable + "\n");
    fs::create_directories(sysfs + "/block");
    fs::create_directory_symlink(block, sysfs + "/block/" + name);
    return at;
}

std::uint32_t letters_up_to(char last)
{
    std::uint32_t mask = 0;
    // C: is bit 2, as A: would be bit 0; up to 'E' the mask is 4 + 8 + 16 = 28.
    for (char name = 'C'; name <= last; ++name) {
        mask |= 1u << (name - 'A');
    }
    return mask;
}

void WithMountIndex::TearDown()
{
    if (index) {
        mount_index_close(index.get());
    }
    kernel32_use_mounts(nullptr);
    WithTempDir::TearDown();
}

void WithMountIndex::use_index(const std::string& table_file, dev_t root, unsigned root_mount,
                               const std::string& sysfs_root)
{
    // A test may call this in a loop, so the index before is closed while the paths it was given
    // are still unchanged.
    if (index) {
        mount_index_close(index.get());
    }
    // The paths are kept in members so that the characters handed to the index outlive it; 'index'
    // is declared after them and is destroyed first.
    table = table_file;
    sysfs = sysfs_root.empty() ? dir + "/sys" : sysfs_root;
    index = std::make_unique<MountIndex>();
    mount_index_init(index.get(), table.c_str(), sysfs.c_str());
    // Never the machine's own processes and ext4 options.
    proc = dir + "/proc";
    index->proc_root = proc.c_str();
    mount_index_use_root(index.get(), root, root_mount);
    kernel32_use_mounts(index.get());
}

void WithMountIndex::use_table(const std::string& text, const std::string& sysfs_root)
{
    write_file(dir + "/mountinfo", text);
    use_index(dir + "/mountinfo", ROOT, 0, sysfs_root);
}

std::string WithMountIndex::letter(char name)
{
    DriveVolume volume;
    const int error = drive_lookup(mounts(), name, &volume);
    if (error != 0) {
        return "errno " + std::to_string(error);
    }
    return volume.mount_point != nullptr ? volume.mount_point : "(cut)";
}

// tarnu-letters' listing against a fixture table and sysfs tree: the JSON a
// user reads with jq (numbers, booleans, null where not known), the lines
// and the columns that -o chooses, and the program's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/letters/listing.h"
#include "linux/fixture.h"

namespace {

// A USB stick (D:, on a partition), an NVMe drive (E:), a USB disk whose
// USB device has no serial, below a hub that has one (F:), and a network
// filesystem on no disk (G:).  C: is the fixture's root, which no disk of
// the fixture holds.
class LetterListing : public WithMountIndex {
protected:
    // The tree and the mount table are tied together by device numbers alone. A mount of 240:1
    // leads through the link sys/dev/block/240:1 to sdb1, and from there to its disk sdb, so a
    // number changed in one half must be changed in the other.
    void SetUp() override
    {
        WithMountIndex::SetUp();
        const std::string sysfs_root = dir + "/sys";
        const std::string usb = "0000:00:14.0|pci";
        const std::string stick =
            device_levels(sysfs_root,
                          {"pci0000:00", usb, "usb2|usb", "2-1|usb|removable", "2-1:1.0|usb", "host2|scsi",
                           "target2:0:0|scsi", "2:0:0:0|scsi"},
                          "sdb", "1");
        const std::string hub = sysfs_root + "/devices/pci0000:00/0000:00:14.0/usb2";
        // The hub gets a serial so that a search climbing past sdc's own USB device would find one
        // here. F: has to show null, not this value.
        usb_device(hub, "0000:00:14.0");
        usb_device(hub + "/2-1", "STICK123");
        // Sizes are in sectors of 512 bytes, so 31266816 gives the 16008609792 bytes that the
        // tests expect. The blanks after the vendor and the model are padding that the listing has
        // to drop.
        disk(stick, "sdb", "240:0", "31266816", "SanDisk ", "Cruzer  ");
        // The mount is on the partition, which gets neither a size nor a device link of its own.
        // The drive, size and model shown for D: therefore have to come from sdb above it.
        node(stick + "/block/sdb/sdb1", "240:1");
        write_file(stick + "/block/sdb/sdb1/partition", "1\n");
        const std::string nvme = device_levels(
            sysfs_root, {"pci0000:00", "0000:00:1d.0|pci", "0000:03:00.0|pci", "nvme", "nvme0|nvme"},
            "nvme0n1", "0");
        disk(nvme, "nvme0n1", "241:0", "1953525168", "", "Samsung SSD 970 EVO Plus 1TB");
        // The padded serial lies in the device's own directory here, while the stick's lies on a
        // USB level further up.
        write_file(nvme + "/serial", "S4EWNX0R123456      \n");
        const std::string usb_disk = device_levels(
            sysfs_root, {"pci0000:00", usb, "usb2|usb", "2-3|usb|unknown", "2-3:1.0|usb", "host4|scsi"},
            "sdc", "0");
        usb_device(hub + "/2-3", "");
        disk(usb_disk, "sdc", "242:0", "976773168", "WD", "Elements");
        // Letters follow the order of these lines after the root's C:. The tmpfs line takes no
        // letter, so /srv is E: and the backup disk is F:. The blank in that mount point is
        // written as \040, as the kernel writes it, since a bare one would end the field.
        use_table(ROOT_LINE + line("240:1", "/media/stick", "vfat", "/dev/sdb1") +
                  line("241:0", "/srv", "ext4", "/dev/nvme0n1") +
                  line("0:40", "/run/user", "tmpfs", "tmpfs") +
                  line("242:0", "/mnt/backup\\040disk", "ext4", "/dev/sdc") +
                  line("0:50", "/net", "nfs4", "server:/export"));
    }
    static void usb_device(const std::string& at, const std::string& serial)
    {
        write_file(at + "/idVendor", "0781\n");
        // With an empty serial no file is made at all, which is the case that F: needs, rather
        // than a file with an empty line.
        if (!serial.empty()) {
            write_file(at + "/serial", serial + "\n");
        }
    }
    void disk(const std::string& device, const std::string& name, const std::string& number,
              const std::string& sectors, const std::string& vendor, const std::string& model)
    {
        const std::string at = device + "/block/" + name;
        // This has to come first, as node makes the directory that the size file and the device
        // link go into.
        node(at, number);
        write_file(at + "/size", sectors + "\n");
        if (!vendor.empty()) {
            write_file(device + "/vendor", vendor + "\n");
        }
        write_file(device + "/model", model + "\n");
        // As in sysfs, the link leads from the disk back to its device, where the vendor and model
        // files lie.
        run("ln -s '" + device + "' '" + at + "/device'");
    }
    void node(const std::string& at, const std::string& number)
    {
        run("mkdir -p '" + at + "' '" + dir + "/sys/dev/block'");
        write_file(at + "/dev", number + "\n");
        // The name is the last part of the path, so a path ending in /sdb/sdb1 gives DEVNAME=sdb1.
        write_file(at + "/uevent", "DEVNAME=" + at.substr(at.rfind('/') + 1) + "\n");
        run("ln -s '" + at + "' '" + dir + "/sys/dev/block/" + number + "'");
    }
    static void run(const std::string& command)
    {
        // A failed ASSERT returns from this function only. The test is marked as failed, but SetUp
        // goes on with its next step.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // What tarnu-letters prints with these options (-o's list as it
    // takes it).
    std::string listed(bool removable, bool json, const char* columns = nullptr)
    {
        // Being static, this keeps its values between calls, so it is reset first. Otherwise the
        // columns of an earlier listing would carry over into one that asks for none.
        static LettersRun run;
        run = LettersRun{};
        run.only_removable = removable;
        run.json = json;
        if (columns != nullptr) {
            const char* bad = nullptr;
            int bad_length = 0;
            run.column_count = parse_columns(columns, run.columns, &bad, &bad_length);
            EXPECT_GT(run.column_count, 0) << columns;
        }
        // The path stays in the member because jq reads the file after this call. Opening it with
        // "w" empties it, so each listing replaces the one before.
        output = dir + "/listed";
        run.out = std::fopen(output.c_str(), "w");
        run.mounts = mounts();
        EXPECT_EQ(print_letters(&run), 0);
        // Closing writes out what stdio still buffers, so it must come before the file is read
        // back.
        std::fclose(run.out);
        // The same text is set up as the table again, so that a test can list the same mounts
        // several times.
        use_table(read_file(table));
        return read_file(output);
    }
    // jq's compact answer to 'query' on the last listing.
    std::string jq(const std::string& query) const
    {
        std::string answer;
        // The query stands between single quotes for the shell and so must not contain one. Errors
        // from jq are sent into the answer, where a failed comparison shows them.
        if (FILE* pipe = popen(("jq -c '" + query + "' '" + output + "' 2>&1").c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                answer += buffer;
            }
            EXPECT_EQ(pclose(pipe), 0) << query << ": " << answer;
        }
        return answer;
    }
    std::string output;
};

TEST_F(LetterListing, TheJsonGivesEachDiskFactAsLsblkTypesIt)
{
    // Only the file that this leaves behind matters here, and all the queries below run on it.
    listed(false, true);
    // clang-format off
    const struct {
        const char* query;
        // jq ends each result with a line feed, so an answer also fixes how many results there
        // are. One size for select(.rm) means that D: alone is removable, as null counts as false.
        const char* answer;
    } cases[] = {
        {".letters[] | select(.rm) | .size", "16008609792\n"},
        {"[.letters[] | select(.hotplug) | .drive]", "[\"/dev/sdb\",\"/dev/sdc\"]\n"},
        {"[.letters[] | [.letter, (.size | type), (.rm | type), (.hotplug | type), (.serial | type)]]",
         "[[\"C:\",\"null\",\"null\",\"null\",\"null\"],[\"D:\",\"number\",\"boolean\",\"boolean\",\"string\"],"
         "[\"E:\",\"number\",\"boolean\",\"boolean\",\"string\"],[\"F:\",\"number\",\"boolean\",\"boolean\",\"null\"],"
         "[\"G:\",\"null\",\"null\",\"null\",\"null\"]]\n"},
        {".letters[] | select(.tran == \"nvme\") | [.drive, .vendor, .model, .serial, .rm, .hotplug]",
         "[\"/dev/nvme0n1\",null,\"Samsung SSD 970 EVO Plus 1TB\",\"S4EWNX0R123456\",false,false]\n"},
        {".letters[] | select(.letter == \"D:\") | [.source, .tran, .vendor, .model, .serial, .description]",
         "[\"/dev/sdb1\",\"usb\",\"SanDisk\",\"Cruzer\",\"STICK123\",\"SanDisk Cruzer, 16.0 GB\"]\n"},
        // The hub's serial is not the disk's.
        {".letters[] | select(.letter == \"F:\") | [.mountpoint, .rm, .hotplug, .serial]",
         "[\"/mnt/backup disk\",false,true,null]\n"},
        {".letters[] | select(.fstype == \"nfs4\") | [.drive, .description, .size, .tran]",
         "[null,null,null,null]\n"},
        {".letters[0] | keys_unsorted",
         "[\"letter\",\"mountpoint\",\"fstype\",\"source\",\"drive\",\"description\",\"size\",\"rm\",\"hotplug\","
         "\"tran\",\"vendor\",\"model\",\"serial\"]\n"},
    };
    // clang-format on
    for (const auto& test : cases) {
        EXPECT_EQ(jq(test.query), test.answer) << test.query;
    }
    // F: stays in this listing although its rm is false, because hotplug is enough. E: is neither
    // and drops out, as do C: and G:, where both are null.
    listed(true, true);
    EXPECT_EQ(jq("[.letters[] | .letter + \" \" + .drive]"), "[\"D: /dev/sdb\",\"F: /dev/sdc\"]\n");
    // Names are taken in any case, but the keys come out in lower case and in the order asked for.
    listed(true, true, "Size,LETTER,rm");
    EXPECT_EQ(jq(".letters"),
              "[{\"size\":16008609792,\"letter\":\"D:\",\"rm\":true},"
              "{\"size\":500107862016,\"letter\":\"F:\",\"rm\":false}]\n");
}

TEST_F(LetterListing, TheLinesKeepTheirFieldsAndOutputChoosesThem)
{
    // Blanks within a field stay escaped as \040, so a line can still be split at its blanks.
    EXPECT_EQ(listed(false, false),
              "C: / ext4 /dev/vda\n"
              "D: /media/stick vfat /dev/sdb1\n"
              "E: /srv ext4 /dev/nvme0n1\n"
              "F: /mnt/backup\\040disk ext4 /dev/sdc\n"
              "G: /net nfs4 server:/export\n");
    // The listing of removable drives adds the drive and its description, escaped in the same way.
    // The sizes are decimal: 16008609792 bytes are 16.0 GB.
    EXPECT_EQ(listed(true, false),
              "D: /media/stick vfat /dev/sdb1 /dev/sdb SanDisk\\040Cruzer,\\04016.0\\040GB\n"
              "F: /mnt/backup\\040disk ext4 /dev/sdc /dev/sdc WD\\040Elements,\\040500.1\\040GB\n");
    // In chosen columns a value that is not known is "-", which keeps the number of fields the
    // same, and booleans are 1 and 0.
    EXPECT_EQ(listed(false, false, "letter,SIZE,rm,hotplug,tran,serial,mountpoint"),
              "C: - - - - - /\n"
              "D: 16008609792 1 1 usb STICK123 /media/stick\n"
              "E: 1000204886016 0 0 nvme S4EWNX0R123456 /srv\n"
              "F: 500107862016 0 1 usb - /mnt/backup\\040disk\n"
              "G: - - - - - /net\n");
    EXPECT_EQ(listed(true, false, "drive"), "/dev/sdb\n/dev/sdc\n");
}

TEST(LetterColumns, NamesAreTakenInAnyCaseAndAnyOtherIsRefused)
{
    LetterColumn columns[MAX_COLUMNS];
    const char* bad = nullptr;
    int bad_length = 0;
    // A repeated name is not merged: letter is given twice and counts twice, hence 4.
    ASSERT_EQ(parse_columns("Letter,SIZE,serial,letter", columns, &bad, &bad_length), 4);
    EXPECT_EQ(columns[0], COLUMN_LETTER);
    EXPECT_EQ(columns[1], COLUMN_SIZE);
    EXPECT_EQ(columns[2], COLUMN_SERIAL);
    EXPECT_EQ(columns[3], COLUMN_LETTER);
    // The name reported is the first one refused, and it may be empty, as after the comma in
    // "size,". Neither a part of a name such as "siz" nor one with a blank after it is a match.
    for (const auto& [list, named] :
         {std::pair{"", ""}, std::pair{"size,", ""}, std::pair{"name,size", "name"},
          std::pair{"size,sizes", "sizes"}, std::pair{"siz", "siz"}, std::pair{"letter,,size", ""},
          std::pair{"rm ", "rm "}}) {
        EXPECT_EQ(parse_columns(list, columns, &bad, &bad_length), -1) << list;
        // The name is a stretch of the list itself, so it is taken by its length. In "name,size"
        // the text runs on after the four letters.
        EXPECT_EQ(std::string(bad, static_cast<size_t>(bad_length)), named) << list;
    }
    // One name and MAX_COLUMNS - 1 more fill the array exactly. The next one gives -2, which tells
    // too many columns from the -1 of an unknown name.
    std::string many = "rm";
    for (int i = 1; i < MAX_COLUMNS; ++i) {
        many += ",rm";
    }
    EXPECT_EQ(parse_columns(many.c_str(), columns, &bad, &bad_length), MAX_COLUMNS);
    EXPECT_EQ(parse_columns((many + ",rm").c_str(), columns, &bad, &bad_length), -2);
}

// Refused before any table is read, with the usage status.
TEST(LettersProgram, AnUnknownColumnIsRefusedWithTheUsageStatus)
{
    // The two cases cover both spellings of the option, and the second also has the empty name
    // that a comma at the end leaves.
    for (const auto& [args, message] : {std::pair{std::vector<std::string>{"-o", "letter,bogus"},
                                                  "tarnu-letters: unknown column 'bogus'\n"},
                                        std::pair{std::vector<std::string>{"--json", "--output=SIZE,"},
                                                  "tarnu-letters: unknown column ''\n"}}) {
        const RunResult result = run_program(TARNU_LETTERS_EXE, args);
        EXPECT_EQ(result.exit_code, 1);
        // Standard output stays empty even with --json, so a program reading it gets no partial
        // listing.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(message) + "Try 'tarnu-letters --help' for more information.\n");
    }
}

}  // namespace

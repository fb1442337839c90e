// tarnu-eject.exe's whole run against a scripted Windows: the calls in
// their order with their arguments, the lines on each stream, and the
// status of each kind of stop.  Above all: a step that fails is never
// followed by a later one, and "safe to remove" only ends a run that did
// every step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Runs the eject program with a scripted set of Windows answers and compares its exit status, both
// output streams and the log of calls with expected text. A Script holds the answers, run_fake
// passes them on as environment variables, and a FakeRun brings back what the run printed and
// called. The string constants each hold the log of one or more steps, so an expected run is
// written as their sum in order. The tests fill Script by position, so the order of its fields
// matters: {nullptr, "3", "usb"} sets drive_type and bus.
struct Script {
    const char* fail = nullptr;
    const char* drive_type = nullptr;
    const char* bus = nullptr;
    const char* eject = nullptr;
    const char* veto = nullptr;
    const char* volumes = nullptr;
    const char* drives = nullptr;
};

struct FakeRun {
    RunResult result;
    std::string calls;
};

// Each run gets a directory and log file of its own, because the fake appends to its log and two
// runs sharing one would mix their calls.
FakeRun run_fake(const std::vector<std::string>& args, const Script& script = Script())
{
    FakeRun run;
    const std::string dir = make_temp_dir();
    const std::string log = dir + "/calls";
    RunOptions options;
    // The environment holds plain pointers: log has to live until the program has run, and so do
    // the strings a Script points to.
    options.environment = {
        {"TARNU_FAKE_LOG", log.c_str()},
        {"TARNU_FAKE_FAIL", script.fail},
        {"TARNU_FAKE_DRIVE_TYPE", script.drive_type},
        {"TARNU_FAKE_BUS", script.bus},
        {"TARNU_FAKE_EJECT", script.eject},
        {"TARNU_FAKE_VETO", script.veto},
        {"TARNU_FAKE_VOLUMES", script.volumes},
        {"TARNU_FAKE_DRIVES", script.drives},
    };
    run.result = run_program(TARNU_EJECT_FAKE_EXE, args, options);
    run.calls = read_file(log);
    // The log goes first, since rmdir removes only an empty directory.
    unlink(log.c_str());
    rmdir(dir.c_str());
    return run;
}

// The arguments after the name are access, share mode, creation and flags. 0xc0000000 is
// GENERIC_READ with GENERIC_WRITE, and FlushFileBuffers needs the write half; the two 3s are
// sharing for read and write, and OPEN_EXISTING.
const std::string START = "SetErrorMode 0x8001\nCreateFileA \\\\.\\E: 0xc0000000 3 3 0\n";
const std::string FLUSH = "FlushFileBuffers 7\n";
// The drive type is asked even after the descriptor has been read, as either answer can let the
// drive through: type 2, or type 3 with a USB bus.
const std::string CHECK = "DeviceIoControl 7 IOCTL_STORAGE_QUERY_PROPERTY\nGetDriveTypeA E:\\\n";
const std::string LOCK = "DeviceIoControl 7 FSCTL_LOCK_VOLUME\n";
const std::string DISMOUNT = "DeviceIoControl 7 FSCTL_DISMOUNT_VOLUME\n";
// The fake adds "prevent=0" only when the input buffer has the size of PREVENT_MEDIA_REMOVAL, so
// this line checks the buffer as well as the call.
const std::string ALLOW = "DeviceIoControl 7 IOCTL_STORAGE_MEDIA_REMOVAL prevent=0\n";
// Must stay above SCAN, which is built from it: strings at namespace scope are initialised from
// top to bottom within a file.
const std::string NUMBER = "DeviceIoControl 7 IOCTL_STORAGE_GET_DEVICE_NUMBER\n";
// The 3 is the disk number that the fake reports for the device, so this also shows that the
// number is passed on unchanged.
const std::string EJECT = "request_disk_eject 3\n";
// The other volumes of the disk looked for: here E: is its only one.
const std::string SCAN = NUMBER +
                         "GetVolumeNameForVolumeMountPointA E:\\\nFindFirstVolumeA\nFindNextVolumeA\n"
                         "FindVolumeClose\n";
const std::string NOT_EJECTED =
    "E: is dismounted, not ejected; Windows mounts it again when it is next used.\n";
// Expected only where there is no disk to eject as a device: the disk number is unknown, or the
// request for it returned 1168, ERROR_NOT_FOUND.
const std::string EJECT_MEDIA = "DeviceIoControl 7 IOCTL_STORAGE_EJECT_MEDIA\n";
const std::string CLOSE = "CloseHandle 7\n";
// The fake pads its vendor and product strings with spaces; this line expects them trimmed and
// joined by a single space.
const std::string SAFE = "It is safe to remove E: (SanDisk Cruzer Blade).\n";

// One row of the table below, filled by position. The three texts are compared whole, so an empty
// err means that nothing at all may be printed there.
struct Case {
    const char* title;
    std::vector<std::string> args;
    Script script;
    int status;
    std::string out;
    std::string err;
    std::string calls;
};

// Rows that fail list the calls up to the failing one and then CLOSE, which shows both that no
// later step ran and that the volume was released. Only the rows where the open itself fails, or
// is never reached, have no CLOSE.
TEST(EjectWindows, EachStepInTurnAndEveryStopWithItsStatus)
{
    // Twenty attempts with a pause between each two: the first LOCK, then 19 times a pause and
    // another LOCK, 4750 ms in all. Only an error that means "in use", such as 5, is retried; the
    // row with error 1 expects a single attempt.
    std::string lock_retried = LOCK;
    for (int retry = 1; retry < 20; ++retry) {
        lock_retried += "Sleep 250\n" + LOCK;
    }
    const std::string flushed = "Flushed E:.\n";
    // Output adds up as the run goes on, so a row that stops after the dismount still expects the
    // flush line before it.
    const std::string dismounted = flushed + "Dismounted E:.\n";
    // clang-format off
    const Case cases[] = {
        {"every step", {"E:"}, {}, 0, dismounted + "Ejected E:.\n" + SAFE, "",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + CLOSE},
        {"a USB disk that calls itself fixed", {"E:"}, {nullptr, "3", "usb"}, 0, dismounted + "Ejected E:.\n" + SAFE, "",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + CLOSE},
        {"no device to eject: the medium", {"E:"}, {nullptr, nullptr, nullptr, "1168"}, 0,
         dismounted + "Ejected the medium of E:.\n" + SAFE, "",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + EJECT_MEDIA + CLOSE},
        {"no device number: the medium", {"E:"}, {"IOCTL_STORAGE_GET_DEVICE_NUMBER=1"}, 0,
         dismounted + "Ejected the medium of E:.\n" + SAFE, "",
         START + FLUSH + CHECK + LOCK + DISMOUNT + NUMBER + ALLOW + EJECT_MEDIA + CLOSE},
        {"--no-power-off stops after the dismount, and nothing is safe", {"--no-power-off", "E:"}, {}, 0,
         dismounted + NOT_EJECTED, "", START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + CLOSE},
        {"no such drive", {"E:"}, {"CreateFileA=2"}, 2, "", "tarnu-eject: cannot open E: (error code 00000002)\n",
         START},
        {"the flush fails", {"E:"}, {"FlushFileBuffers=0x45d"}, 3, "",
         "tarnu-eject: cannot flush E: (error code 0000045d)\n", START + FLUSH + CLOSE},
        {"a fixed disk", {"E:"}, {nullptr, "3"}, 8, flushed,
         "tarnu-eject: E: is not a removable drive; --force ejects it anyway\n", START + FLUSH + CHECK + CLOSE},
        {"a fixed disk forced", {"--force", "E:"}, {nullptr, "3"}, 0, dismounted + "Ejected E:.\n" + SAFE, "",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + CLOSE},
        {"in use: the lock is tried for a while", {"E:"}, {"FSCTL_LOCK_VOLUME=5"}, 4, flushed,
         "tarnu-eject: E: is in use (error code 00000005); close the programs and windows that use it and run "
         "tarnu-eject again\n", START + FLUSH + CHECK + lock_retried + CLOSE},
        {"the lock fails otherwise", {"E:"}, {"FSCTL_LOCK_VOLUME=1"}, 9, flushed,
         "tarnu-eject: cannot lock E: (error code 00000001)\n", START + FLUSH + CHECK + LOCK + CLOSE},
        {"the dismount fails", {"E:"}, {"FSCTL_DISMOUNT_VOLUME=87"}, 9, flushed,
         "tarnu-eject: cannot dismount E: (error code 00000057)\n", START + FLUSH + CHECK + LOCK + DISMOUNT + CLOSE},
        {"removal cannot be allowed", {"E:"}, {"IOCTL_STORAGE_MEDIA_REMOVAL=1"}, 10, dismounted,
         "tarnu-eject: cannot allow the removal of E: (error code 00000001)\n",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + CLOSE},
        {"the eject is vetoed", {"E:"}, {nullptr, nullptr, nullptr, "23", "USBSTOR\\DISK&VEN_SANDISK"}, 10, dismounted,
         "tarnu-eject: Windows refused to eject E: (configuration manager code 23: USBSTOR\\DISK&VEN_SANDISK)\n",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + CLOSE},
        {"the medium cannot be ejected", {"E:"}, {"IOCTL_STORAGE_EJECT_MEDIA=1", nullptr, nullptr, "1168"}, 10,
         dismounted, "tarnu-eject: cannot eject E: (error code 00000001)\n",
         START + FLUSH + CHECK + LOCK + DISMOUNT + SCAN + ALLOW + EJECT + EJECT_MEDIA + CLOSE},
        {"not a letter", {"E:\\"}, {}, 2, "", "tarnu-eject: 'E:\\' is not a drive letter such as E:\n",
         "SetErrorMode 0x8001\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const FakeRun run = run_fake(c.args, c.script);
        EXPECT_EQ(run.result.exit_code, c.status) << c.title;
        EXPECT_EQ(run.result.out, c.out) << c.title;
        EXPECT_EQ(run.result.err, c.err) << c.title;
        // Comparing the entire log catches an extra or misplaced call too. GetLastError is the one
        // call to expect nowhere, as this fake does not log it.
        EXPECT_EQ(run.calls, c.calls) << c.title;
    }
}

// --removable: each letter asked what it is (no access), the removable
// ones and those on USB ejected, one letter a disk: C: is fixed, and F: is
// on E:'s disk.
TEST(EjectWindows, WithRemovableEachRemovableDriveIsEjectedOnce)
{
    // The calls made to find out about one letter. An access of 0 is enough to query a device and
    // needs no right to read or write it. The handle is 7 for each letter, because the fake gives
    // that number to any name that is not one of its volumes.
    const auto asked = [](char letter) {
        const std::string name(1, letter);
        return "GetDriveTypeA " + name + ":\\\nCreateFileA \\\\.\\" + name +
               ": 0 3 3 0\nDeviceIoControl 7 IOCTL_STORAGE_QUERY_PROPERTY\n"
               "DeviceIoControl 7 IOCTL_STORAGE_GET_DEVICE_NUMBER\nCloseHandle 7\n";
    };
    const std::string letters = "SetErrorMode 0x8001\nGetLogicalDrives\n";
    // START without its SetErrorMode line, which is already in letters: the mode is set once for
    // the whole run, not once for each drive.
    const std::string eject_e = std::string("CreateFileA \\\\.\\E: 0xc0000000 3 3 0\n") + FLUSH + CHECK +
                                LOCK + DISMOUNT + SCAN + ALLOW + EJECT + CLOSE;
    Script three;
    // 0x34 is binary 110100, bits 2, 4 and 5, so the letters are C, E and F. The fake reports disk
    // 3 for each of them, which is what puts F: on the same disk as E:.
    three.drives = "0x34";
    three.drive_type = "C=3";
    FakeRun run = run_fake({"--removable"}, three);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.out, "Flushed E:.\nDismounted E:.\nEjected E:.\n" + SAFE);
    EXPECT_EQ(run.result.err, "");
    // All letters are asked before the first one is ejected, and F: is asked but gets no eject of
    // its own.
    EXPECT_EQ(run.calls, letters + asked('C') + asked('E') + asked('F') + eject_e);

    Script fixed;
    // Only bit 2, so C: is the one letter, and a drive type without "=" applies to whichever
    // letter is asked.
    fixed.drives = "0x4";
    fixed.drive_type = "3";
    run = run_fake({"--removable"}, fixed);
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "tarnu-eject: no removable drive has a drive letter\n");
    EXPECT_EQ(run.calls, letters + asked('C'));

    run = run_fake({"--removable", "E:"});
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(
        run.result.err,
        "tarnu-eject: --removable takes no NAME: 'E:'\nTry 'tarnu-eject --help' for more information.\n");
}

TEST(EjectWindows, EveryOtherVolumeOfTheDiskIsDismountedAndHeldUntilTheEject)
{
    // E: and F: on disk 3 (a stick with two partitions), G: on disk 5.
    const char* volumes = "\\\\?\\Volume{e}\\=3=E:\\|\\\\?\\Volume{f}\\=3=F:\\|\\\\?\\Volume{g}\\=5=G:\\";
    // Ends without FindVolumeClose, unlike SCAN: the other volumes are opened while the search is
    // still running, so the close comes at the end of pass_g.
    const std::string scan =
        NUMBER + "GetVolumeNameForVolumeMountPointA E:\\\nFindFirstVolumeA\nFindNextVolumeA\n";
    // The name is opened without its final backslash, since with it Windows would open the root
    // directory and not the volume. F: is the second volume in the script, index 1, so its handle
    // is 8 + 1 = 9.
    const std::string open_f =
        "CreateFileA \\\\?\\Volume{f} 0xc0000000 3 3 0\n"
        "DeviceIoControl 9 IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS\n";
    // No CloseHandle 9 here: the lock on F: lasts only as long as its handle, so it has to stay
    // open until the eject is over.
    const std::string take_f = open_f +
                               "FlushFileBuffers 9\nDeviceIoControl 9 FSCTL_LOCK_VOLUME\n"
                               "DeviceIoControl 9 FSCTL_DISMOUNT_VOLUME\nFindNextVolumeA\n";
    // The extents place G: on disk 5 and not 3, so its handle, 8 + 2 = 10, is closed at once with
    // no flush, lock or dismount.
    const std::string pass_g =
        "CreateFileA \\\\?\\Volume{g} 0xc0000000 3 3 0\n"
        "DeviceIoControl 10 IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS\nCloseHandle 10\n"
        "FindNextVolumeA\nFindVolumeClose\n";
    const std::string both =
        "Flushed E:.\nDismounted E:.\nFlushed F:\\, on the same disk.\nDismounted F:\\.\n";

    FakeRun run = run_fake({"E:"}, {nullptr, nullptr, nullptr, nullptr, nullptr, volumes});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, both + "Ejected E:.\n" + SAFE);
    // Handle 9 is closed only after the eject request, and before E:'s own handle.
    EXPECT_EQ(run.calls, START + FLUSH + CHECK + LOCK + DISMOUNT + scan + take_f + pass_g + ALLOW + EJECT +
                             "CloseHandle 9\n" + CLOSE);

    run = run_fake({"--no-power-off", "E:"}, {nullptr, nullptr, nullptr, nullptr, nullptr, volumes});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, both + NOT_EJECTED);

    // F: in use: nothing is ejected, and E: is not said to be safe.
    run = run_fake({"E:"}, {"FSCTL_LOCK_VOLUME@9=32", nullptr, nullptr, nullptr, nullptr, volumes});
    // The @9 limits the failure to F:'s handle, so E: is locked and dismounted as usual first. The
    // status is the same 4 as when E: itself is in use.
    EXPECT_EQ(run.result.exit_code, 4);
    EXPECT_EQ(run.result.out, "Flushed E:.\nDismounted E:.\nFlushed F:\\, on the same disk.\n");
    // rfind with position 0 tests for a prefix; 32, a sharing violation, is printed in hexadecimal
    // as 00000020.
    EXPECT_EQ(run.result.err.rfind("tarnu-eject: F:\\ is in use (error code 00000020)", 0), 0u)
        << run.result.err;
    EXPECT_EQ(run.calls.find("request_disk_eject"), std::string::npos);
    // Both volumes are released even though the run stopped between them.
    EXPECT_NE(run.calls.find("CloseHandle 9\nCloseHandle 7\n"), std::string::npos);
}

TEST(EjectWindows, SeveralLettersEachInTurnTheFirstStopsStatus)
{
    // A failure scripted without a handle applies to each flush, so both drives stop at that step.
    // The second message shows that F: is still tried after E: has failed.
    const FakeRun run = run_fake({"E:", "F:"}, {"FlushFileBuffers=5"});
    EXPECT_EQ(run.result.exit_code, 3);
    EXPECT_EQ(run.result.err,
              "tarnu-eject: cannot flush E: (error code 00000005)\n"
              "tarnu-eject: cannot flush F: (error code 00000005)\n");
}

TEST(EjectWindows, OptionsAndOperandsFollowGnuConventions)
{
    const FakeRun help = run_fake({"--help"});
    EXPECT_EQ(help.result.exit_code, 0);
    EXPECT_EQ(help.result.out.rfind("Usage: tarnu-eject [OPTION]... LETTER...\n", 0), 0u);
    EXPECT_NE(help.result.out.find("\n10  the drive could not be ejected\n"), std::string::npos);
    const FakeRun version = run_fake({"--version"});
    EXPECT_EQ(version.result.out.rfind("tarnu-eject (Tarnu) ", 0), 0u);
    // The first element names its type because the loop deduces the list's element type from it;
    // two bare braced lists would not compile.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--bogus", "E:"}}) {
        const FakeRun run = run_fake(args);
        EXPECT_EQ(run.result.exit_code, 1);
        EXPECT_NE(run.result.err.find("Try 'tarnu-eject --help' for more information.\n"), std::string::npos);
        // A usage error ends the run before any drive is opened or even asked about.
        EXPECT_EQ(run.calls, "SetErrorMode 0x8001\n");
    }
}

}  // namespace

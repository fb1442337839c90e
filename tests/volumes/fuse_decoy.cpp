// A FUSE filesystem of one empty directory whose mount names any source
// (as any user's fsname may):
//   fuse_decoy SOURCE MOUNT_POINT [--stopped] [--ignore-root] [--owner=UID]
// It mounts, says "mounted" on standard output, and answers the kernel
// until it is killed; with --stopped it answers nothing after the
// handshake, as a daemon stopped by its user, so that whatever asks the
// filesystem waits; with --ignore-root it answers every uid but root's,
// whose requests wait, as a user's daemon that never answers root.  The
// mount is UID's (user_id, group_id: UID), 0 unless told, with
// allow_other.  For the volume tests, as root.
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void reply(int fuse, uint64_t unique, int error, const void* data, size_t size)
{
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof header + (error == 0 ? size : 0));
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), error == 0 ? size : 0}};
    if (writev(fuse, parts, 2) < 0) {
        std::perror("fuse_decoy: writev");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool stopped = false;
    bool ignore_root = false;
    unsigned long owner = 0;
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--stopped") == 0) {
            stopped = true;
        } else if (std::strcmp(argv[i], "--ignore-root") == 0) {
            ignore_root = true;
        } else if (std::strncmp(argv[i], "--owner=", 8) == 0) {
            owner = std::strtoul(argv[i] + 8, &end, 10);
            usage = end == argv[i] + 8 || *end != '\0';
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: fuse_decoy SOURCE MOUNT_POINT [--stopped] [--ignore-root] [--owner=UID]\n");
        return 2;
    }
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        std::perror("fuse_decoy: /dev/fuse");
        return 1;
    }
    char options[128];
    std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=%lu,group_id=%lu,allow_other", fuse,
                  owner, owner);
    if (mount(argv[1], argv[2], "fuse.decoy", MS_NOSUID | MS_NODEV, options) != 0) {
        std::perror("fuse_decoy: mount");
        return 1;
    }
    std::printf("mounted\n");
    std::fflush(stdout);
    static char buffer[FUSE_MIN_READ_BUFFER + 65536];
    for (;;) {
        const ssize_t got = read(fuse, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == ENOENT)) {
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            return 0;  // unmounted
        }
        fuse_in_header in;
        std::memcpy(&in, buffer, sizeof in);
        if (in.opcode == FUSE_INIT) {
            fuse_init_in init;
            std::memcpy(&init, buffer + sizeof in, sizeof init);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            reply(fuse, in.unique, 0, &out, sizeof out);
            continue;
        }
        if (stopped) {
            pause();  // the kernel's request waits, as on a daemon stopped with SIGSTOP
        }
        if (ignore_root && in.uid == 0) {
            continue;  // read and never answered: root's request waits until the daemon ends
        }
        switch (in.opcode) {
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr.ino = 1;
                out.attr.mode = S_IFDIR | 0755;
                out.attr.nlink = 2;
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = 1;
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READDIR:
            case FUSE_RELEASEDIR:
            case FUSE_ACCESS:
            case FUSE_FLUSH:
            case FUSE_FSYNCDIR:
                reply(fuse, in.unique, 0, nullptr, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            case FUSE_LOOKUP:
                reply(fuse, in.unique, ENOENT, nullptr, 0);
                break;
            default:
                reply(fuse, in.unique, ENOSYS, nullptr, 0);
        }
    }
}

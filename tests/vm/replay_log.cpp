// Replays a dm-log-writes log onto a copy of the device as it was when the
// log began, up to a mark: what the log holds is what flushes and FUA
// writes made durable, so the copy becomes what a power cut at the mark
// leaves on the device.
//   replay_log LOG DEVICE_COPY MARK
// Prints how many writes it replayed; status 1 when the mark is not found.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t LOG_MAGIC = 0x6a736677736872ULL;
constexpr std::uint64_t FLAG_DISCARD = 4;
constexpr std::uint64_t FLAG_MARK = 8;

struct Super {
    std::uint64_t magic;
    std::uint64_t version;
    std::uint64_t entries;
    std::uint32_t sector_size;
};

struct Entry {
    std::uint64_t sector;
    std::uint64_t sectors;
    std::uint64_t flags;
    std::uint64_t data_length;
};

bool read_at(int fd, void* buffer, size_t size, off_t offset)
{
    return pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: replay_log LOG DEVICE_COPY MARK\n");
        return 2;
    }
    const int log = open(argv[1], O_RDONLY);
    const int device = open(argv[2], O_WRONLY);
    Super super{};
    if (log < 0 || device < 0 || !read_at(log, &super, sizeof super, 0) || super.magic != LOG_MAGIC ||
        super.sector_size == 0) {
        std::fprintf(stderr, "replay_log: no log or no device copy\n");
        return 2;
    }
    const off_t unit = super.sector_size;
    off_t at = unit;  // entries start after the super block
    std::vector<char> block(unit);
    std::vector<char> data;
    for (std::uint64_t index = 0; index < super.entries; ++index) {
        Entry entry{};
        if (!read_at(log, block.data(), block.size(), at)) {
            break;
        }
        std::memcpy(&entry, block.data(), sizeof entry);
        at += unit;
        if ((entry.flags & FLAG_MARK) != 0) {
            const size_t length = entry.data_length < unit - sizeof entry ? entry.data_length : 0;
            if (std::strlen(argv[3]) == length &&
                std::memcmp(block.data() + sizeof entry, argv[3], length) == 0) {
                std::printf("%llu entries replayed\n", static_cast<unsigned long long>(index));
                return fsync(device) == 0 ? 0 : 2;
            }
            continue;
        }
        if ((entry.flags & FLAG_DISCARD) != 0 || entry.sectors == 0) {
            continue;
        }
        data.resize(entry.sectors * unit);
        if (!read_at(log, data.data(), data.size(), at) ||
            pwrite(device, data.data(), data.size(), static_cast<off_t>(entry.sector) * unit) !=
                static_cast<ssize_t>(data.size())) {
            std::fprintf(stderr, "replay_log: entry %llu cannot be replayed\n",
                         static_cast<unsigned long long>(index));
            return 2;
        }
        at += static_cast<off_t>(data.size());
    }
    std::fprintf(stderr, "replay_log: no mark %s\n", argv[3]);
    return 1;
}

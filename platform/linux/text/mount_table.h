// The mount table (/proc/self/mountinfo) read line by line with fixed
// buffers, like a FILE: the caller owns the reader, opens it on a path,
// takes lines until the answer is known, and closes it.
#ifndef TARNU_PLATFORM_LINUX_TEXT_MOUNT_TABLE_H
#define TARNU_PLATFORM_LINUX_TEXT_MOUNT_TABLE_H

#include <sys/types.h>

#include <stddef.h>

constexpr const char* MOUNT_TABLE_PATH = "/proc/self/mountinfo";

// How much of the table is read at a time, and the longest mount point,
// source, filesystem type and superblock options that are kept.  A longer
// field is cut: its line keeps its place in the table, only that field is
// missing.
#ifndef TARNU_MOUNT_TABLE_SMALL
constexpr size_t MOUNT_TABLE_READ_SIZE = size_t{64} * 1024;
constexpr size_t MOUNT_POINT_SIZE = size_t{64} * 1024;
constexpr size_t MOUNT_SOURCE_SIZE = 4096;
constexpr size_t MOUNT_TYPE_SIZE = 256;
constexpr size_t MOUNT_OPTIONS_SIZE = 8192;
#else
// The fuzz build's: short inputs reach every buffer's edge.
constexpr size_t MOUNT_TABLE_READ_SIZE = 7;
constexpr size_t MOUNT_POINT_SIZE = 24;
constexpr size_t MOUNT_SOURCE_SIZE = 16;
constexpr size_t MOUNT_TYPE_SIZE = 8;
constexpr size_t MOUNT_OPTIONS_SIZE = 16;
#endif
constexpr size_t MOUNT_NUMBER_SIZE = 32;

// A line's owner when its options name none, or were cut.
constexpr unsigned NO_OWNER = ~0u;

// One line of the table.  The texts point into the reader and stay valid
// until the next line is read; a null text is a field that did not fit.
struct MountLine {
    unsigned id;  // the mount's id, as statx's STATX_MNT_ID gives it
    dev_t device;
    const char* mount_point;  // unescaped
    const char* fs_type;
    const char* source;    // unescaped
    bool read_only;        // the filesystem itself (its superblock), not this mount
    bool mount_read_only;  // this mount alone
    // The filesystem's own options as the table writes them (their values
    // escaped by the filesystem), null when too long to keep.
    const char* super_options;
    // FUSE's user_id: the uid that mounted it, whose daemon answers it.
    // NO_OWNER for other filesystems, and where the options were cut.
    unsigned owner;
};

// One text field being collected: what fits of it, and how long it is.
struct MountField {
    char* text;
    size_t size;
    size_t length;
};

struct MountTable {
    int fd;
    int error;  // errno once the table cannot be read
    bool ended;
    bool any_data;
    size_t start;  // the unread part of 'buffer', from start to end
    size_t end;
    // Where the line being collected stands.
    int field;         // its index, counted from 0; optional fields count as 6
    bool after_dash;   // the optional fields are over
    int after_fields;  // fields since the "-"
    bool line_open;    // a byte of the line has been taken
    MountField* current;
    MountField id_text;
    MountField device_text;
    MountField mount_point;
    MountField fs_type;
    MountField source;
    MountField mount_options;  // only the first bytes: "ro" or "rw"
    MountField super_options;
    MountField skipped;  // a field that is not kept
    char buffer[MOUNT_TABLE_READ_SIZE + 1];
    char id_area[MOUNT_NUMBER_SIZE];
    char device_area[MOUNT_NUMBER_SIZE];
    char mount_point_area[MOUNT_POINT_SIZE];
    char fs_type_area[MOUNT_TYPE_SIZE];
    char source_area[MOUNT_SOURCE_SIZE];
    char mount_options_area[4];
    char super_area[MOUNT_OPTIONS_SIZE];
    char skipped_area[2];
};

// Opens the table at 'path'.  Returns 0 or an errno value; the reader must
// be closed either way.
int mount_table_open(MountTable* table, const char* path);

// Fills *line with the next line.  False at the end of the table, or when it
// cannot be read: then mount_table_error tells which.  An empty table, a
// NUL byte in it and a line that is no mount line make it unreadable (EIO):
// a real table lists at least the root, and every line is one mount.
bool mount_table_next(MountTable* table, MountLine* line);

// 0 while the table reads well, else the errno value of why it cannot.
int mount_table_error(const MountTable* table);

void mount_table_close(MountTable* table);

// Whether 'line' is the one looked for; 'context' is the caller's.  It may
// keep what it needs of the line in the context as it goes.
typedef bool (*MountLineWanted)(const MountLine* line, void* context);

// The table at 'path' read with 'table' up to the first line that 'wanted'
// takes, copied to *line (its texts valid until 'table' is opened again),
// or to its end.  Returns 0 with *found set or not, or the table's errno
// value (the table failing after the line was found is no failure of the
// lookup).  The reader is closed on every path.
int mount_table_find(MountTable* table, const char* path, MountLineWanted wanted, void* context,
                     MountLine* line, bool* found);

#endif

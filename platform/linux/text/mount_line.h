// Turning the fields of one mount table line, as the reader collected
// them, into a MountLine.
#ifndef TARNU_PLATFORM_LINUX_TEXT_MOUNT_LINE_H
#define TARNU_PLATFORM_LINUX_TEXT_MOUNT_LINE_H

#include "platform/linux/text/mount_table.h"

// Fills *line from the fields of the line that 'table' has just read,
// unescaping its texts in place; false when it is no mount line.
bool mount_line_finish(const MountTable* table, MountLine* line);

#endif

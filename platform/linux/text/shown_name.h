// Names read from the system (mount points, device-mapper names, a
// program's comm, a drive's vendor and model), any of which a user or a
// device may have chosen, made safe to print: a control character or a
// backslash is written in octal, \012, as the mount table writes it, so
// that a name can neither make a line of its own nor drive the terminal.
#ifndef TARNU_PLATFORM_LINUX_TEXT_SHOWN_NAME_H
#define TARNU_PLATFORM_LINUX_TEXT_SHOWN_NAME_H

#include <stddef.h>

// Writes 'name' escaped into 'text' (cut to fit, always terminated) and
// returns 'text'; a null name is written "?".
const char* shown_name(const char* name, char* text, size_t size);

// Whether 'c' is written in octal by shown_name.
bool is_escaped_in_names(char c);

// Writes 'name' as coreutils quotes a file name in a diagnostic (its
// shell-escape style): as it is when it holds nothing a shell would read
// apart, else in single quotes, a quote as '\'', a control character as
// '$'\n'' or '$'\033''; 'always' quotes every name.  Cut to fit (within
// its quotes), always terminated; a null name is written "?".
const char* quoted_name(const char* name, bool always, char* text, size_t size);

#endif

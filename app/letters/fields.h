// The fields of tarnu-letters' lines.
#ifndef TARNU_APP_LETTERS_FIELDS_H
#define TARNU_APP_LETTERS_FIELDS_H

// ' ' and the field as the kernel's own tables write it, so that every line
// splits at its spaces whatever the names hold: a space, a backslash or a
// control character in octal, an empty or unkept field as "-".
void print_field(const char* text);

// ', "KEY": ' and the name as a JSON string (RFC 8259), or null for one not
// kept: a byte that is no UTF-8 becomes U+FFFD, which no JSON reader
// refuses.
void print_json(const char* key, const char* text);

#endif

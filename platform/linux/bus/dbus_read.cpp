/*
 * Decodes a received message in place through a Reader, whose position counts from the start of
 * the message because alignment does. A read that would pass the end sets the bad flag, which is
 * not cleared here, so a run of reads can be checked once at its end. parse_header goes first and
 * collects the body's signature, by which first_value then extracts the text. Fields of types that
 * are not needed are walked by skip_value, guided by their signature alone.
 */
#include "platform/linux/bus/dbus_message.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Rounds the position up to a multiple of the alignment, 13 to 16 for an alignment of 4. Landing
// exactly on the end is allowed. When bad is set the position may lie beyond the end, so callers
// test bad before they subtract it from length.
static void skip_to(Reader* in, size_t alignment)
{
    in->at = (in->at + alignment - 1) / alignment * alignment;
    in->bad = in->bad || in->at > in->length;
}

uint32_t get_u32(Reader* in)
{
    skip_to(in, 4);
    if (in->bad || in->length - in->at < 4) {
        in->bad = true;
        return 0;
    }
    uint32_t value = 0;
    memcpy(&value, in->data + in->at, 4);
    in->at += 4;
    return in->swapped ? __builtin_bswap32(value) : value;
}

// A string or signature, copied (cut to fit) into text.
static void get_text(Reader* in, bool signature, char* text, size_t size)
{
    size_t length = 0;
    // A signature has a length of one byte, a string one of four aligned bytes; both end in a NUL
    // that the length leaves out.
    if (signature) {
        if (in->at >= in->length) {
            in->bad = true;
        } else {
            length = in->data[in->at++];
        }
    } else {
        length = get_u32(in);
    }
    // Equality fails too, because the NUL needs a byte: "abc" takes four after its length.
    if (in->bad || length >= in->length - in->at) {
        in->bad = true;
        text[0] = '\0';
        return;
    }
    snprintf(text, size, "%.*s", static_cast<int>(length), reinterpret_cast<const char*>(in->data + in->at));
    // Moves by the length in the message, not by what was copied, so a cut text does not disturb
    // the values after it.
    in->at += length + 1;
}

// The first value of a body of 'signature': a string, an object path, or
// a variant holding one.
void first_value(Reader* in, const char* signature, char* text, size_t size)
{
    text[0] = '\0';
    // A signature's length is one byte, so 255 characters and the NUL always fit.
    char type[256];
    if (signature[0] == 'v') {
        get_text(in, true, type, sizeof type);
        signature = type;
    }
    // Accepts a signature of exactly one string or object path; others, such as "ss" or a variant
    // within a variant, leave text empty.
    if (!in->bad && (signature[0] == 's' || signature[0] == 'o') && signature[1] == '\0') {
        get_text(in, false, text, size);
    }
}

static void skip_value(Reader* in, const char** signature, int depth);

// Gives the alignment of an array's first element, which skip_value needs without reading the
// element.
static size_t alignment_of(char type)
{
    switch (type) {
        case 'n':
        case 'q':
            return 2;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{':
            return 8;
        case 'y':
        case 'g':
        case 'v':
            return 1;
        default:
            return 4;  // b i u h s o a
    }
}

static void skip_bytes(Reader* in, size_t count)
{
    // Comparing with what is left, rather than adding count to the position, keeps a huge count
    // from wrapping around.
    if (in->bad || count > in->length - in->at) {
        in->bad = true;
        return;
    }
    in->at += count;
}

// Passes over one complete type of a signature without reading a value.
static void skip_type(const char** signature, int depth, bool* bad)
{
    const char type = **signature;
    // The depth limit bounds the recursion that a signature made of many nested arrays or
    // structures would cause.
    if (type == '\0' || depth > 32) {
        *bad = true;
        return;
    }
    ++*signature;
    if (type == 'a') {
        skip_type(signature, depth + 1, bad);
    } else if (type == '(' || type == '{') {
        const char close = type == '(' ? ')' : '}';
        while (!*bad && **signature != close) {
            skip_type(signature, depth + 1, bad);
        }
        if (!*bad) {
            ++*signature;
        }
    }
}

// Passes over a value of the first type of 'signature', which moves past
// it: what a field of a type that is not read holds.
static void skip_value(Reader* in, const char** signature, int depth)
{
    const char type = **signature;
    if (type == '\0' || depth > 32) {
        in->bad = true;
        return;
    }
    ++*signature;
    char text[256];
    switch (type) {
        case 'y':
            skip_bytes(in, 1);
            break;
        case 'n':
        case 'q':
            skip_to(in, 2);
            skip_bytes(in, 2);
            break;
        case 'x':
        case 't':
        case 'd':
            skip_to(in, 8);
            skip_bytes(in, 8);
            break;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
            static_cast<void>(get_u32(in));
            break;
        case 's':
        case 'o':
            get_text(in, false, text, sizeof text);
            break;
        case 'g':
            get_text(in, true, text, sizeof text);
            break;
        case 'v': {
            get_text(in, true, text, sizeof text);
            // The variant brings its own signature, so the outer one moves past the 'v' alone.
            const char* inner = text;
            if (!in->bad) {
                skip_value(in, &inner, depth + 1);
            }
            if (!in->bad && *inner != '\0') {
                in->bad = true;  // a variant holds one complete type
            }
            break;
        }
        case 'a': {
            const uint32_t length = get_u32(in);
            const char* element = *signature;
            // The padding before the first element is not part of the array's length, so it is
            // passed first. The element type must be looked at before skip_type moves the
            // signature on.
            skip_to(in, alignment_of(*element));
            skip_type(signature, depth + 1, &in->bad);
            // The length counts bytes, not elements, so the content is passed in one step.
            skip_bytes(in, length);
            static_cast<void>(element);
            break;
        }
        case '(':
        case '{': {
            skip_to(in, 8);
            const char close = type == '(' ? ')' : '}';
            // The members are read one by one, since a structure, unlike an array, states no
            // length.
            while (!in->bad && **signature != close) {
                skip_value(in, signature, depth + 1);
            }
            if (!in->bad) {
                ++*signature;
            }
            break;
        }
        default:
            in->bad = true;
    }
}

int parse_header(Reader* in, Received* received, BusReply* reply)
{
    received->type = in->data[1];
    received->reply_serial = 0;
    received->signature[0] = '\0';
    reply->error_name[0] = '\0';
    in->at = 12;
    const uint32_t fields_length = get_u32(in);
    // get_u32 has moved the position to 16, where the fields start.
    const size_t end = in->at + fields_length;
    while (!in->bad && in->at < end) {
        skip_to(in, 8);
        if (in->at >= end) {
            break;
        }
        const uint8_t code = in->data[in->at++];
        char type[256];
        get_text(in, true, type, sizeof type);
        char ignored[256];
        if (in->bad) {
            break;
        }
        if (strcmp(type, "u") == 0) {
            const uint32_t value = get_u32(in);
            if (code == FIELD_REPLY_SERIAL) {
                received->reply_serial = value;
            }
        } else if (strcmp(type, "g") == 0) {
            // The size given is right for both targets only while ignored and received->signature
            // are equally long; the same holds for error_name below.
            get_text(in, true, code == FIELD_SIGNATURE ? received->signature : ignored,
                     sizeof received->signature);
        } else if (strcmp(type, "s") == 0 || strcmp(type, "o") == 0) {
            get_text(in, false, code == FIELD_ERROR_NAME ? reply->error_name : ignored, sizeof ignored);
        } else {
            // A field that a later version of the protocol adds: passed
            // over whole, as the protocol asks.
            const char* signature = type;
            skip_value(in, &signature, 0);
            // Characters left over mean that the field's variant named more than one complete
            // type.
            if (!in->bad && *signature != '\0') {
                in->bad = true;
            }
        }
    }
    // The header is padded to 8 even when no body follows, so a message that ends before this is
    // malformed.
    skip_to(in, 8);
    return in->bad ? EPROTO : 0;
}

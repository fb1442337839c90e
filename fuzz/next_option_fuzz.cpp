// libFuzzer target for the option scanner: each input is one whole scan, and
// every call is checked against what must hold whatever the input.
//
// Input: a flags byte, then NUL-separated texts: the option letters first,
// then the arguments (argv[1] on; argv[0] is "prog").  Flags:
//   bits 0-1  the long table: 0 none, 1 the program's, 2 and 3 one with every
//             argument mode, a flag, a value-0 record and overlapping names
//   bit 2     pass a long index pointer
//   bit 3     POSIXLY_CORRECT present (empty)
//   bit 4     opterr set
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "options/options.h"
#include "options_cases.h"

namespace {

const size_t MAX_INPUT = 1024;
const size_t MAX_ARGUMENTS = 128;

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

bool is_option_like(const char* text)
{
    return text[0] == '-' && text[1] != '\0';
}

bool is_table_value(const options::LongOption* table, int result)
{
    for (; table != nullptr && table->name != nullptr; ++table) {
        if (table->value != 0 && table->flag == nullptr && table->value == result) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > MAX_INPUT) {
        return 0;
    }
    const unsigned flags = data[0];
    const options::LongOption* table = nullptr;
    if ((flags & 3u) == 1) {
        table = options_cases::program_table;
    } else if ((flags & 3u) >= 2) {
        table = options_cases::kitchen_table;
    }
    const bool posixly_correct = (flags & 8u) != 0;
    if (posixly_correct) {
        setenv("POSIXLY_CORRECT", "", 1);
    } else {
        unsetenv("POSIXLY_CORRECT");
    }

    // The texts, each NUL-terminated, and a copy to prove they never change.
    static char texts[MAX_INPUT + 1];
    static char original_texts[MAX_INPUT + 1];
    const size_t length = size - 1;
    std::memcpy(texts, data + 1, length);
    texts[length] = '\0';
    std::memcpy(original_texts, texts, length + 1);

    const char* letters = texts;
    static char program[] = "prog";
    std::vector<char*> original{program};
    for (char* text = texts + std::strlen(texts); text < texts + length && original.size() < MAX_ARGUMENTS;) {
        ++text;
        original.push_back(text);
        text += std::strlen(text);
    }
    std::vector<char*> argv(original);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(original.size());
    std::vector<bool> taken_as_argument(original.size(), false);
    // Each text's place in the input, by its offset, to check the vector's
    // order in one pass.
    static int input_index[MAX_INPUT + 1];
    for (size_t i = 1; i < original.size(); ++i) {
        input_index[original[i] - texts] = static_cast<int>(i);
    }
    std::vector<size_t> seen_at(original.size(), 0);

    const bool rearranging = letters[0] != '+' && letters[0] != '-' && !posixly_correct;
    options::optind = 0;
    options::opterr = (flags & 16u) != 0 ? 1 : 0;
    int long_index = 0;
    int* index_pointer = (flags & 4u) != 0 ? &long_index : nullptr;

    // Each call uses up at least one letter or one element.
    const size_t call_limit = length + static_cast<size_t>(argc) + 4;
    for (size_t call = 0;; ++call) {
        if (call == call_limit) {
            violated("the scan does not end");
        }
        const int result = options::next_option(argc, argv.data(), letters, table, index_pointer);

        if (argv[0] != program || argv[argc] != nullptr) {
            violated("argv[0] moved or the terminator changed");
        }
        for (int i = 1; i < argc; ++i) {
            const std::uintptr_t offset =
                reinterpret_cast<std::uintptr_t>(argv[i]) - reinterpret_cast<std::uintptr_t>(texts);
            // Entries left from earlier inputs fail the comparison with original.
            const int place = offset <= length ? input_index[offset] : 0;
            if (place <= 0 || place >= argc || original[static_cast<size_t>(place)] != argv[i] ||
                seen_at[static_cast<size_t>(place)] == call + 1) {
                violated("the vector is no permutation of the input");
            }
            seen_at[static_cast<size_t>(place)] = call + 1;
        }
        if (options::optind < 0 || options::optind > argc) {
            violated("optind outside 0..argc");
        }
        const bool letter = result > 0 && result < 256 && result != ':' &&
                            std::memchr(letters, result, std::strlen(letters)) != nullptr;
        if (result != -1 && result != 0 && result != 1 && result != ':' && !letter &&
            !is_table_value(table, result)) {
            violated("a result that is neither a letter nor a table value");
        }
        // Result 1 is an operand in the in-sequence mode; elsewhere it can
        // only be the letter 0x01, whose argument counts like any other.
        if (options::optarg != nullptr && (result != 1 || letters[0] != '-')) {
            for (size_t i = 1; i < original.size(); ++i) {
                if (options::optarg == original[i]) {
                    taken_as_argument[i] = true;
                }
            }
        }
        if (result == -1) {
            break;
        }
    }

    if (std::memcmp(texts, original_texts, length + 1) != 0) {
        violated("the scanner changed a text");
    }
    if (!rearranging) {
        if (!std::equal(original.begin(), original.end(), argv.begin())) {
            violated("the vector changed although nothing was to be rearranged");
        }
        return 0;
    }
    // Rearranged: from optind on stand exactly the operands, in input order.
    std::vector<char*> operands;
    bool after_double_dash = false;
    for (size_t i = 1; i < original.size(); ++i) {
        if (taken_as_argument[i]) {
            continue;
        }
        if (after_double_dash) {
            operands.push_back(original[i]);
        } else if (std::strcmp(original[i], "--") == 0) {
            after_double_dash = true;
        } else if (!is_option_like(original[i])) {
            operands.push_back(original[i]);
        }
    }
    if (!std::equal(operands.begin(), operands.end(), argv.begin() + options::optind, argv.begin() + argc) ||
        static_cast<size_t>(argc - options::optind) != operands.size()) {
        violated("the operands behind the options are not the input's, in order");
    }
    return 0;
}

// Writes the scanner's unit-test cases as fuzz inputs, one file each, into
// the directory given.
#include <cstdio>
#include <string>

#include "options_cases.h"

// Packs each scan case into the input layout that next_option_fuzz.cpp unpacks: a flags byte, the
// option letters, then each argument behind a NUL. The flag bits here must match the ones tested
// there. The first file that cannot be written ends the run with status 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    int count = 0;
    for (const options_cases::ScanCase& scan : options_cases::scan_cases) {
        unsigned flags = 4u;  // index pointer
        if (scan.opterr != 0) {
            flags |= 16u;  // diagnostics
        }
        // A case with neither table leaves bits 0 and 1 clear, which selects no table.
        if (scan.table == options_cases::program_table) {
            flags |= 1u;
        } else if (scan.table == options_cases::kitchen_table) {
            flags |= 2u;
        }
        if (scan.posixly_correct) {
            flags |= 8u;
        }
        std::string input(1, static_cast<char>(flags));
        input += scan.letters;
        // Starts at 1 because the fuzz target supplies argv[0] itself.
        for (size_t i = 1; i < scan.argv.size(); ++i) {
            input += '\0';
            input += scan.argv[i];
        }
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(++count);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(input.data(), 1, input.size(), file) != input.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    std::printf("%d seeds written to %s\n", count, argv[1]);
    return 0;
}

// runner_pack: builds a game package from a description file.
//   runner_pack DESCRIPTION OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>

#include "toolkit/PackageBuilder.h"

// The output is opened only after the package is built in memory, so a bad description leaves an
// existing output file as it was. The exit status is 2 for wrong usage and 1 for a failed read,
// build or write.
int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DESCRIPTION OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "Error: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> package;
    std::string error;
    if (!toolkit::BuildFromDescription(text.str(), package, error)) {
        fprintf(stderr, "Error: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    FILE* f = fopen(argv[2], "wb");
    if (!f) {
        fprintf(stderr, "Error: cannot write %s\n", argv[2]);
        return 1;
    }
    const bool ok = fwrite(package.data(), 1, package.size(), f) == package.size();
    // The file is closed even after a short write, and buffered bytes may fail to reach the disk
    // only at this point, so both results count.
    if (fclose(f) != 0 || !ok) {
        fprintf(stderr, "Error: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

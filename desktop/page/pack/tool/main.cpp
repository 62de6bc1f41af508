// tavrin-pack-assets INPUT OUTPUT: packs the built front end for embedding (see
// page/pack/packer.hpp). Used by the build; prints one summary line.
#include <cstdio>

#include "page/pack/packer.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: tavrin-pack-assets INPUT_DIR OUTPUT_DIR\n", stderr);
        return 2;
    }
    auto report = tavrin::shell::pack_assets(argv[1], argv[2]);
    if (!report) {
        std::fprintf(stderr, "tavrin-pack-assets: %s\n", report.error().message.c_str());
        return 1;
    }
    std::printf("tavrin-pack-assets: %zu files, %zu compressed now, %zu -> %zu bytes\n", report->files,
                report->compressed, report->bytes_in, report->bytes_out);
    return 0;
}

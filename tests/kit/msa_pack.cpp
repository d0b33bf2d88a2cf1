// msa_pack ST-FILE SECTORS-PER-TRACK SIDES MSA-FILE [raw]
//
// Packs a plain ST image into an MSA image with the tests' encoder; used to
// make the example image and the images of the file system tests. With
// "raw", every track is stored unpacked.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "msa_builder.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: msa_pack ST-FILE SECTORS-PER-TRACK SIDES MSA-FILE [raw]\n");
        return 2;
    }
    try {
        using namespace varnolt::test;
        const Bytes st = ReadFile(argv[1]);
        const bool pack = !(argc > 5 && std::string(argv[5]) == "raw");
        const Bytes image = MakeImage(st, static_cast<std::uint16_t>(std::atoi(argv[2])),
                                      static_cast<std::uint16_t>(std::atoi(argv[3])), pack);
        WriteFile(argv[4], image);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "msa_pack: %s\n", error.what());
        return 1;
    }
    return 0;
}

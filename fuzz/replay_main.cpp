// convert_replay [-flag ...] FILE-OR-DIRECTORY ...   (and fat12_replay)
//
// Runs the fuzz target on saved inputs without libFuzzer: every file named,
// and every file in every directory named, one after the other, as
// `convert_fuzzer FILE ...` would. Arguments that start with '-' are
// libFuzzer's flags and are ignored. CTest runs it over the seed corpus and
// the saved findings, so that each of them is checked in every build.
//
// Exit status 0 when every input passed; a failed check aborts on the input
// named last on standard error. 1 when a name cannot be read or no input was
// found at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The replay's name in its messages: convert_replay or fat12_replay.
std::string program = "replay";

bool Replay(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "%s: cannot read %s\n", program.c_str(), path.c_str());
        return false;
    }
    std::fprintf(stderr, "%s: %s (%zu bytes)\n", program.c_str(), path.c_str(), bytes.size());
    std::fflush(stderr);
    // A copy of exactly the input's size, so that a read past its end is
    // caught by AddressSanitizer as it is under libFuzzer.
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(const int argc, char** const argv) {
    if (argc > 0) {
        program = std::filesystem::path(argv[0]).filename().string();
    }
    std::size_t replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("-")) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(argument, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
                if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                ok = Replay(file) && ok;
                ++replayed;
            }
        } else if (std::filesystem::is_regular_file(argument, error)) {
            ok = Replay(argument) && ok;
            ++replayed;
        } else {
            std::fprintf(stderr, "%s: no such file or directory: %s\n", program.c_str(), argument.c_str());
            ok = false;
        }
    }
    std::fprintf(stderr, "%s: %zu inputs replayed\n", program.c_str(), replayed);
    return ok && replayed > 0 ? 0 : 1;
}

// varnolt: converts one Magic Shadow Archiver (MSA) disk image of an Atari ST
// floppy into a plain .ST image.
//
//   varnolt <name of MSA input file> <name of ST output file>
//
// Fewer than two arguments show the usage screen; further arguments are
// ignored. Exit status: see ExitStatus.
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "io_layer.h"
#include "msa_format.h"
#include "track_conversion.h"

namespace varnolt {
namespace {

enum ExitStatus : int {
    Converted = 0,    // the image was converted, or the usage screen was shown
    Failed = 1,       // nothing usable was written; the message says why
    ShortTracks = 2,  // converted, but some packed records were not full tracks
};

void PrintUsage() {
    // VARNOLT_VERSION: major.minor of the project's version, from CMake.
    io::WriteText("VARNOLT v" VARNOLT_VERSION " by the varnolt developers");
    io::WriteLineEnd();
    io::WriteLineEnd();
    io::WriteText("Usage: VARNOLT <name of MSA input file> <name of ST output file>");
    io::WriteLineEnd();
    io::WriteLineEnd();
    io::WriteText("VARNOLT converts Magic Shadow Archiver (MSA) files to .ST disk");
    io::WriteLineEnd();
    io::WriteText("images for use with the Atari ST emulator, PacifiST.");
    io::WriteLineEnd();
    io::WriteLineEnd();
    io::WriteText("Both compressed and uncompressed archives are supported.");
    io::WriteLineEnd();
    io::WriteLineEnd();
}

void PrintSummary(const MsaHeader& header) {
    io::WriteNumber(TrackCount(header));
    io::WriteText(" tracks, ");
    io::WriteNumber(SideCount(header));
    io::WriteText(" sides, ");
    io::WriteNumber(header.sectorsPerTrack);
    io::WriteText(" sectors per track: ");
    io::WriteNumber(ImageBytes(header));
    io::WriteText(" bytes.");
    io::WriteLineEnd();
}

// Says why the geometry cannot be converted; false when it can.
bool RefuseGeometry(const char* inputName, const MsaHeader& header) {
    switch (CheckGeometry(header)) {
    case GeometryError::None:
        return false;
    case GeometryError::TooManySectors:
        io::WriteText("Sorry, can't handle more than 50 sectors per track.");
        io::WriteLineEnd();
        break;
    case GeometryError::NoSectors:
        io::Report(inputName, "bad header: 0 sectors per track");
        break;
    case GeometryError::BadSides:
        io::Report(inputName,
                   "bad header: sides field is " + std::to_string(header.sidesField) + ", not 0 or 1");
        break;
    case GeometryError::TracksReversed:
        io::Report(inputName, "bad header: first track " + std::to_string(header.firstTrack) +
                                  " is above last track " + std::to_string(header.lastTrack));
        break;
    }
    return true;
}

// Reads and reports the header, then converts the records into a new output
// image that replaces `outputName` only when it is complete.
ExitStatus ConvertWithInput(const char* inputName, const char* outputName, const int inputFd,
                            const struct stat& inputInfo) {
    std::array<std::uint8_t, MsaHeaderSize> headerBytes{};
    const io::ReadResult headerRead = io::ReadFully(inputFd, headerBytes);
    if (headerRead.error != 0) {
        io::Report(inputName, std::strerror(headerRead.error));
        return Failed;
    }
    MsaHeader header;
    switch (ParseHeader(std::span<const std::uint8_t>(headerBytes.data(), headerRead.size), header)) {
    case HeaderError::None:
        break;
    case HeaderError::NotMsa:
        io::WriteText(inputName);
        io::WriteText(": not an MSA file.");
        io::WriteLineEnd();
        return Failed;
    case HeaderError::CutShort:
        io::Report(inputName, "header is cut short (" + std::to_string(headerRead.size) + " of " +
                                  std::to_string(MsaHeaderSize) + " bytes)");
        return Failed;
    }

    PrintSummary(header);
    if (RefuseGeometry(inputName, header)) {
        return Failed;
    }
    if (io::IsSameFile(outputName, inputInfo)) {
        io::Report(outputName, "is the input file");
        return Failed;
    }

    io::OutputFile output;
    if (const int error = io::CreateOutput(outputName, output); error != 0) {
        io::Report(outputName, std::strerror(error));
        return Failed;
    }
    const auto buffers = std::make_unique<TrackBuffers>();
    const TrackOutcome outcome = ConvertTracks({inputFd, output.fd, header, buffers.get(), inputName});
    if (outcome.error != TrackError::None) {
        io::DiscardOutput(output);
        const char* const blamed = outcome.error == TrackError::WriteFailed ? outputName : inputName;
        io::Report(blamed, DescribeTrackFailure(outcome));
        return Failed;
    }
    if (const int error = io::CommitOutput(output); error != 0) {
        io::Report(outputName, std::strerror(error));
        return Failed;
    }
    return outcome.shortTracks > 0 ? ShortTracks : Converted;
}

ExitStatus ConvertImage(const char* inputName, const char* outputName) {
    int inputFd = -1;
    struct stat inputInfo {};
    if (const int error = io::OpenInput(inputName, inputFd, inputInfo); error != 0) {
        io::Report(inputName, std::strerror(error));
        return Failed;
    }
    const ExitStatus status = ConvertWithInput(inputName, outputName, inputFd, inputInfo);
    close(inputFd);
    return status;
}

}  // namespace
}  // namespace varnolt

int main(const int argc, char** const argv) {
    using namespace varnolt;
    io::StartConsole();
    io::InstallBreakHandlers();
    ExitStatus status = Converted;
    if (argc < 3) {
        PrintUsage();
    } else {
        status = ConvertImage(argv[1], argv[2]);
    }
    io::FlushConsole();
    if (const int error = io::ConsoleError(); error != 0) {
        io::Report("standard output", std::strerror(error));
        status = Failed;
    }
    return status;
}
